#include "notify/smtp.h"

#include <curl/curl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ids.h"
#include "base/text.h"
#include "notify/mailbox.h"
#include "notify/message.h"

namespace notify {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// What the server said, read from curl's incoming lines only: the client's
// own lines (AUTH among them) are never looked at.
struct Conversation {
  int last_code = 0;  // of the last 4xx/5xx reply still standing
  std::string last_text;
  std::string pending;  // text of an unfinished multi-line reply
  bool offers_plain_or_login = false;
  bool offers_smtputf8 = false;
  bool offers_8bitmime = false;
  bool replied = false;
  bool auth_wanted = false;
  bool envelope_utf8 = false;  // an address holds non-ASCII characters
  bool message_8bit = false;   // the message holds bytes above 0x7F
  std::string refusal;         // why the client stopped before MAIL FROM

  void line(std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (l.size() < 3 || !std::all_of(l.begin(), l.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) return;
    const int code = std::atoi(std::string(l.substr(0, 3)).c_str());
    const bool more = l.size() > 3 && l[3] == '-';
    std::string_view text = l.size() > 4 ? l.substr(4) : std::string_view();
    if (code == 250) {
      // EHLO capabilities: "AUTH PLAIN LOGIN" (or the old "AUTH=LOGIN").
      const std::string cap = upper(text);
      if (cap == "SMTPUTF8") offers_smtputf8 = true;
      if (cap == "8BITMIME") offers_8bitmime = true;
      if (cap.rfind("AUTH", 0) == 0 && cap.size() > 4 && (cap[4] == ' ' || cap[4] == '=')) {
        std::string_view rest(cap);
        rest.remove_prefix(5);
        size_t start = 0;
        while (start < rest.size()) {
          auto end = rest.find(' ', start);
          auto mech = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
          if (mech == "PLAIN" || mech == "LOGIN") offers_plain_or_login = true;
          if (end == std::string_view::npos) break;
          start = end + 1;
        }
      }
    }
    if (!pending.empty()) pending += ' ';
    pending += std::string(text);
    if (more) return;
    if (code == 220) {  // greeting or STARTTLS: capabilities come again
      offers_plain_or_login = false;
      offers_smtputf8 = false;
      offers_8bitmime = false;
    }
    replied = true;
    // The refusal that ended the exchange; the reply to curl's closing QUIT
    // does not replace it.
    if (code >= 400) {
      last_code = code;
      last_text = std::move(pending);
    } else if (code != 221) {
      last_code = 0;
      last_text.clear();
    }
    pending.clear();
  }
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* conv = static_cast<Conversation*>(user);
  std::string_view all(data, size);
  size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\n', start);
    conv->line(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}

// Runs after the greeting, STARTTLS and AUTH and before MAIL FROM: a server
// that offers neither PLAIN nor LOGIN gets no mail when credentials were given
// (curl would otherwise go on without authenticating), and one without
// SMTPUTF8 or 8BITMIME gets no address or message it cannot take (curl would
// send the addresses anyway, the domains turned into A-labels).
int on_prereq(void* user, char*, char*, int, int) {
  auto* conv = static_cast<Conversation*>(user);
  if (conv->auth_wanted && !conv->offers_plain_or_login)
    conv->refusal = "No compatible authentication mechanism was found";
  else if (conv->envelope_utf8 && !conv->offers_smtputf8)
    conv->refusal = "Envelope contains non-ascii chars but server does not support SMTPUTF8";
  else if (conv->message_8bit && !conv->offers_8bitmime)
    conv->refusal = "Message contains non-ascii chars but server does not support 8BITMIME";
  return conv->refusal.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

struct Upload {
  const std::string* data;
  size_t offset = 0;
};

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t room = size * n;
  const size_t left = up->data->size() - up->offset;
  const size_t len = std::min(room, left);
  std::memcpy(buffer, up->data->data() + up->offset, len);
  up->offset += len;
  return len;
}

size_t on_discard(char*, size_t size, size_t n, void*) { return size * n; }

// curl rewrites a UTF-8 mail domain as its A-label when the thread's locale
// is UTF-8 and keeps it as written in the C locale. An SMTPUTF8 envelope goes
// out as written, so its exchange runs in the C locale on this thread only.
class ThreadCLocale {
 public:
  ThreadCLocale() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(c_);
  }
  ~ThreadCLocale() {
    if (c_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(c_);
  }
  ThreadCLocale(const ThreadCLocale&) = delete;
  ThreadCLocale& operator=(const ThreadCLocale&) = delete;

 private:
  locale_t c_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

std::string curl_message(CURLcode rc, const char* errbuf) {
  std::string msg = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return msg;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// The client's description of a failed exchange, as the page shows it.
std::string describe_failure(CURLcode rc, const char* errbuf, const Conversation& conv) {
  if (!conv.refusal.empty()) return "internal client error: " + conv.refusal;
  if (is_tls_failure(rc)) return "tls error: " + curl_message(rc, errbuf);
  if (conv.last_code >= 400 && conv.last_code < 500)
    return "transient error (" + std::to_string(conv.last_code) + "): " + conv.last_text;
  if (conv.last_code >= 500 && conv.last_code < 600)
    return "permanent error (" + std::to_string(conv.last_code) + "): " + conv.last_text;
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
      return "internal client error: STARTTLS is not supported on this server";
    case CURLE_LOGIN_DENIED:
      return "internal client error: No compatible authentication mechanism was found";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
      return "Connection error: " + curl_message(rc, errbuf);
    case CURLE_OPERATION_TIMEDOUT:
      return (conv.replied ? "network error: " : "Connection error: ") + curl_message(rc, errbuf);
    case CURLE_WEIRD_SERVER_REPLY:
      return "response error";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "network error: " + curl_message(rc, errbuf);
    default:
      return "internal client error: " + curl_message(rc, errbuf);
  }
}

// Host names and addresses only; anything that could change what the URL
// means is refused before curl sees it.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::strchr("/?#@\\[]%", c) != nullptr) return false;
  }
  return true;
}

std::string url_for(const SmtpTransport& t, CURL* c) {
  std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  char* helo = curl_easy_escape(c, t.helo_name.c_str(), static_cast<int>(t.helo_name.size()));
  std::string url = std::string(t.mode == SmtpMode::ImplicitTls ? "smtps://" : "smtp://") + host + ":" +
                    std::to_string(t.port) + "/" + (helo ? helo : "127.0.0.1");
  curl_free(helo);
  return url;
}

base::Result<std::string> exchange(const SmtpTransport& t, const std::string& mail_from,
                                   const std::vector<std::string>& recipients, const std::string& message) {
  const char* tls_prefix = t.mode == SmtpMode::ImplicitTls ? "初始化 SMTPS 失败: " : "初始化 STARTTLS SMTP 失败: ";
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    if (t.mode != SmtpMode::Plain) return base::err(std::string(tls_prefix) + "curl_easy_init failed");
    return base::err("发送邮件失败: internal client error: curl_easy_init failed");
  }
  CURL* c = handle.get();
  if (t.port == 0 || !valid_host(t.host))
    return base::err("发送邮件失败: Connection error: invalid server address or port");

  char errbuf[CURL_ERROR_SIZE] = {0};
  Conversation conv;
  conv.auth_wanted = t.authenticate;
  conv.envelope_utf8 = has_non_ascii(mail_from) ||
                       std::any_of(recipients.begin(), recipients.end(), [](const auto& r) { return has_non_ascii(r); });
  conv.message_8bit = has_non_ascii(message);
  Upload upload{&message};

  std::unique_ptr<curl_slist, SlistDeleter> rcpt;
  for (const auto& r : recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), ("<" + r + ">").c_str());
    if (next == nullptr) return base::err("发送邮件失败: internal client error: out of memory");
    rcpt.release();
    rcpt.reset(next);
  }
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (t.connect_port) {
    connect_to.reset(curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(*t.connect_port)).c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }

  const std::string url = url_for(t, c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.timeout_ms);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (t.timeout_ms + 999) / 1000);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds on_debug; nothing is printed
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &conv);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &conv);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_discard);

  if (t.mode != SmtpMode::Plain) {
    CURLcode tls = CURLE_OK;
    if (t.mode == SmtpMode::StartTls) tls = curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (tls == CURLE_OK) tls = curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (tls == CURLE_OK) tls = curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    if (tls == CURLE_OK) tls = curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("TESSALINE_CA_FILE"); tls == CURLE_OK && ca != nullptr && *ca != '\0')
      tls = curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    if (tls != CURLE_OK) return base::err(std::string(tls_prefix) + curl_easy_strerror(tls));
  } else {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  }

  if (t.authenticate) {
    curl_easy_setopt(c, CURLOPT_USERNAME, t.username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, t.password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }

  const std::string from = "<" + mail_from + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  std::optional<ThreadCLocale> as_written;
  if (conv.envelope_utf8) as_written.emplace();
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return base::err("发送邮件失败: " + describe_failure(rc, errbuf, conv));
  return std::string(kMailSent);
}

}  // namespace

SmtpMode choose_mode(bool use_tls, uint16_t port) {
  if (!use_tls) return SmtpMode::Plain;
  return port == kImplicitTlsPort ? SmtpMode::ImplicitTls : SmtpMode::StartTls;
}

SmtpTransport apply_smtp_credentials(SmtpTransport transport, std::string_view username, std::string_view password) {
  const std::string user = base::trim_unicode(username);
  if (user.empty() || base::trim_unicode(password).empty()) {
    transport.authenticate = false;
    transport.username.clear();
    transport.password.clear();
    return transport;
  }
  transport.authenticate = true;
  transport.username = user;
  transport.password = std::string(password);
  return transport;
}

std::string local_helo_name() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "127.0.0.1";
  return name;
}

base::Result<std::string> send_smtp_mail_blocking(SendSmtpNotificationRequest request) {
  return send_smtp_mail_blocking(std::move(request), std::nullopt);
}

base::Result<std::string> send_smtp_mail_blocking(SendSmtpNotificationRequest request,
                                                  std::optional<uint16_t> connect_port) {
  const std::string host = base::trim_unicode(request.host);
  auto from = parse_mailbox(request.from);
  if (!from.ok()) return base::err("发件人地址格式错误: " + from.error());
  TESS_ASSIGN(std::vector<Mailbox> to, parse_mail_recipients(request.to));

  MailMessage message{*from, to, request.subject, request.body};
  TESS_ASSIGN(std::string data, build_message(message, base::unix_seconds()));

  SmtpTransport transport;
  transport.mode = choose_mode(request.useTls, request.port);
  transport.host = host;
  transport.port = request.port;
  transport.helo_name = local_helo_name();
  transport.connect_port = connect_port;
  transport = apply_smtp_credentials(std::move(transport), request.username, request.password);

  std::vector<std::string> recipients;
  for (const auto& m : to) recipients.push_back(m.address);
  return exchange(transport, from->address, recipients, data);
}

}  // namespace notify
