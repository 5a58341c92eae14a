// What keeps secrets off the wire between a master and its children: the
// X25519 agreement at pairing from which both sides derive the node's keys,
// AES-256-GCM sealing of the snapshot's secret texts, and the HMAC signatures
// of a child's requests and of the master's answers to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace enterprise {

// Raw 32-byte keys.
struct NodeKeys {
  std::string auth;  // signs requests and answers
  std::string seal;  // seals secret texts
};

struct PairingKey {
  std::string private_key;
  std::string public_key;
};
base::Result<PairingKey> make_pairing_key();

// The node's keys from one side's private key and the other side's public
// key, bound to both public keys (the child's first).
base::Result<NodeKeys> derive_node_keys(const PairingKey& own, std::string_view peer_public,
                                        std::string_view child_public, std::string_view master_public);

// "v1." + base64(nonce | ciphertext | tag), a fresh nonce every time.
base::Result<std::string> seal_text(std::string_view key, std::string_view plain);
base::Result<std::string> open_text(std::string_view key, std::string_view sealed);

// The member that stands for a sealed text: {"$sealed": "v1.…"}.
inline constexpr const char* kSealedMember = "$sealed";

// Where a member stands decides, beside its name, whether it holds a
// secret: a notification channel's address (a webhook's URL carries its key
// in the query or the path) and every value of a channel's headers.
enum class SecretPlace {
  Plain,
  Channels,   // inside `notificationChannels`: `url` is a secret
  Headers,    // a `headers` list of {key, value} records: `value` is a secret
  HeaderMap,  // a `headers` object: every member is a header's value
};
// Whether a member of that name in that place holds a secret: passwords,
// keys, tokens, communities, and the places above.
bool is_secret_member(std::string_view name, SecretPlace place);
// The place the contents of member `name` (holding `value`) stand in.
SecretPlace place_within(std::string_view name, const base::Json& value);

// Every non-empty secret text of the tree (by the rule above) replaced by `mask`.
void mask_secrets(base::Json& tree, std::string_view mask);

// The snapshot with every non-empty secret text sealed.
base::Result<base::Json> seal_snapshot(const base::Json& snapshot, std::string_view key);

// A snapshot made ready to be sealed for many answers: its sorted compact
// text cut at each secret text, the sealed member's frame in the pieces.
struct SealPlan {
  std::vector<std::string> pieces;  // one more than `secrets`
  std::vector<std::string> secrets;
  size_t sealed_bytes = 0;          // the text's length once sealed
};
SealPlan plan_sealing(const base::Json& snapshot);
// dump_sorted of seal_snapshot's answer for the planned snapshot, appended
// to `out`: its secrets sealed afresh under `key` (new nonces every time).
base::Status append_sealed(std::string& out, const SealPlan& plan, std::string_view key);
// Every sealed text opened again; a text that does not open fails the whole.
base::Result<base::Json> open_snapshot(const base::Json& snapshot, std::string_view key);

// A child's request: "t=<unix seconds>,n=<nonce hex>,s=<hex HMAC>" over the
// method, target, time, nonce and the body's SHA-256.
inline constexpr const char* kSignatureScheme = "Tessaline-Node";
std::string sign_request(std::string_view auth, std::string_view method, std::string_view target, int64_t unix_seconds,
                         std::string_view nonce, std::string_view body);
struct SignedRequest {
  int64_t unix_seconds = 0;
  std::string nonce;
  std::string signature;
};
// The parts of an Authorization value of the scheme, or an error.
base::Result<SignedRequest> read_signature(std::string_view authorization);
std::string request_mac(std::string_view auth, std::string_view method, std::string_view target,
                        int64_t unix_seconds, std::string_view nonce, std::string_view body);
// The master's answer to a signed request: over the nonce, status and body.
inline constexpr const char* kAnswerMacHeader = "X-Tessaline-Signature";
std::string answer_mac(std::string_view auth, std::string_view nonce, int status, std::string_view body);

bool equal_in_constant_time(std::string_view a, std::string_view b);
std::string hex(std::string_view bytes);

}  // namespace enterprise
