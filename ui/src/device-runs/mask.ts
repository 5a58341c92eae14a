// Secret values taken out of configuration text before it leaves the device
// page (to a model, a report): assigned values (name: value, name=value)
// and the vendors' own CLI forms ("password cipher …", "secret 5 …",
// "snmp-server community … RO", "pre-shared-key …").

// name, optional spaces, ":" or "=", optional spaces, a value optionally in
// quotes; all on one line (a prompt "Password:" does not take the next line).
const assigned = (names: string, minLength = 1) =>
  new RegExp(`(${names})[ \\t]*[:=][ \\t]*(["']?)([^"'\\s]{${minLength},})\\2`, "gi");

const canonical = (name: string) => (_m: string) => `${name}: "***"`;

const PEM_BLOCK =
  /-----BEGIN (RSA|DSA|EC|OPENSSH) PRIVATE KEY-----[\s\S]*?-----END \1 PRIVATE KEY-----/gi;
const GENERIC_PEM = "-----BEGIN PRIVATE KEY-----\n***\n-----END PRIVATE KEY-----";

// Words between a CLI secret keyword and its value: storage forms, hash
// names, Cisco's type digits, Huawei's privilege level.
const MODIFIER_WORDS =
  "cipher|irreversible-cipher|simple|hash|plain|encrypted|sha512|sha256|md5|ascii|ascii-text|hex|hexadecimal|level[ \\t]+\\d+|\\d{1,2}";
const MODIFIER = `(?:${MODIFIER_WORDS})`;
const IS_MODIFIER = new RegExp(`^${MODIFIER}$`, "i");
const cliForm = (keyword: string, modifiers = MODIFIER) =>
  new RegExp(`((?<![\\w-])${keyword}(?:[ \\t]+${modifiers})*[ \\t]+)(["']?)([^\\s"';]+)\\2`, "gi");

const CLI_FORMS: RegExp[] = [
  // password cipher X, password 0 X, super password level 15 cipher X, enable password X
  cliForm("password"),
  // enable secret 5 X, username u secret X, Juniper secret "$9$…"
  cliForm("secret"),
  // Juniper
  cliForm("encrypted-password"),
  cliForm("authentication-key(?:[ \\t]+\\d+)?"),
  cliForm("key-string"),
  // pre-shared-key cipher X, pre-shared-key address A key X, ikev1 pre-shared-key X
  cliForm("pre-shared-key", `(?:${MODIFIER_WORDS}|local|remote|address[ \\t]+\\S+[ \\t]+key)`),
  cliForm("wpa-psk"),
  // tacacs-server key 7 X, radius-server key X, crypto isakmp key X address A
  cliForm("(?:tacacs-server|radius-server|isakmp)[ \\t]+key"),
  // key 7 X (a typed key only: a bare "key" names too many other things)
  new RegExp(`((?<![\\w-])key[ \\t]+\\d[ \\t]+)(["']?)([^\\s"';]+)\\2`, "gi"),
  // snmp-server community X RO, snmp-agent community read cipher X, set snmp community X
  cliForm(
    "snmp(?:-server|-agent)?[ \\t]+community",
    "(?:read|write|cipher|simple|\\d)",
  ),
];
// What may follow "snmp-agent community" without being a community name.
const NOT_A_VALUE = /^(?:complexity-check|disable|enable)$/i;

export function maskSecretsInText(text: string): string {
  let out = text;
  out = out.replace(assigned("password|passwd|pwd"), (_m, name: string) => `${name.toLowerCase()}: "***"`);
  out = out.replace(assigned("api_key|api-key|apikey", 10), canonical("api_key"));
  out = out.replace(assigned("token", 10), canonical("token"));
  out = out.replace(assigned("secret", 10), canonical("secret"));
  out = out.replace(assigned("serial_number|serial-number|serialnumber", 8), canonical("serial_number"));
  out = out.replace(assigned("sn", 8), canonical("sn"));
  out = out.replace(PEM_BLOCK, GENERIC_PEM);
  out = out.replace(assigned("snmp_community|snmp-community|snmpcommunity"), canonical("snmp_community"));
  out = out.replace(
    /(community[ \t]*[:=][ \t]*)(["']?)([^"'\s]+)\2/gi,
    (_m, head: string, quote: string) => `${head}${quote}***${quote}`,
  );
  for (const form of CLI_FORMS) {
    out = out.replace(form, (m, head: string, quote: string, value: string) =>
      value === "***" || NOT_A_VALUE.test(value) || IS_MODIFIER.test(value) ? m : `${head}${quote}***${quote}`,
    );
  }
  return out;
}
