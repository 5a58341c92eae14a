// Secret values taken out of text before it leaves the page for a model or a
// report. One table, applied row by row in its order to every match and
// without regard to case: each row names a form, shows a text in it and the
// masked text it becomes (the table test reads every row). Values already
// "***" are left as they are, so a later row never masks a mask again.

export interface SecretForm {
  name: string;
  pattern: RegExp;
  /** The replacement of one match (the arguments of String.replace's callback). */
  mask: (match: string, ...groups: string[]) => string;
  example: string;
  masked: string;
}

const MASK = "***";

// A value on the same line: in double or single quotes (blanks allowed), or a
// run without quotes, blanks or the Chinese stops.
const LINE_VALUE = `(?:"([^"\\r\\n]*)"|'([^'\\r\\n]*)'|([^"'\\s，。；]+))`;
// ":" "=" or the full-width colon, with blanks around.
const ASSIGN = "[ \\t]*[:=：][ \\t]*";

// name (also the end of a longer word), the assignment, a value of at least
// minLength characters; the whole becomes `canonical: "***"` (or the name's
// own spelling when canonical is not given).
function assigned(name: string, names: string, canonical: string | null, minLength: number, example: string, masked: string): SecretForm {
  return {
    name,
    pattern: new RegExp(`(${names})${ASSIGN}${LINE_VALUE}`, "gi"),
    mask: (m, found: string, dq?: string, sq?: string, bare?: string) => {
      const value = dq ?? sq ?? bare ?? "";
      if (value === MASK || value.length < minLength) return m;
      return `${canonical ?? found.toLowerCase()}: "${MASK}"`;
    },
    example,
    masked,
  };
}

// Words between a CLI secret keyword and its value: storage forms, hash
// names, Cisco's type digits, Huawei's privilege level.
const MODIFIER_WORDS =
  "cipher|irreversible-cipher|simple|hash|plain|encrypted|sha512|sha256|md5|ascii|ascii-text|hex|hexadecimal|level[ \\t]+\\d+|\\d{1,2}";
const MODIFIER = `(?:${MODIFIER_WORDS})`;
const IS_MODIFIER = new RegExp(`^${MODIFIER}$`, "i");
// What may follow "snmp-agent community" without being a community name.
const NOT_A_VALUE = /^(?:complexity-check|disable|enable)$/i;
const CLI_VALUE = `(["']?)([^\\s"';]+)\\2`;

// keyword, optional modifiers, the value: the value alone becomes "***".
function cli(name: string, head: string, example: string, masked: string): SecretForm {
  return {
    name,
    pattern: new RegExp(`(${head}[ \\t]+)${CLI_VALUE}`, "gi"),
    mask: (m, kept: string, quote: string, value: string) =>
      value === MASK || NOT_A_VALUE.test(value) || IS_MODIFIER.test(value) ? m : `${kept}${quote}${MASK}${quote}`,
    example,
    masked,
  };
}
const cliForm = (keyword: string, modifiers = MODIFIER) => `(?<![\\w-])${keyword}(?:[ \\t]+${modifiers})*`;

// Member names that hold a secret in JSON, YAML or XML (also as the end of a
// longer name: enablePassword, db_password, accessToken, privateKey).
const SECRET_NAMES =
  "password|passwd|pwd|passphrase|secret|token|api[_-]?key|private[_-]?key|access[_-]?key|secret[_-]?key|auth[_-]?key|priv[_-]?key|pre-shared-key|psk|community|community-name|credentials?";
const SECRET_MEMBER = `[\\w-]*?(?:${SECRET_NAMES})`;

const PEM_BLOCK = /-----BEGIN (RSA|DSA|EC|OPENSSH) PRIVATE KEY-----[\s\S]*?-----END \1 PRIVATE KEY-----/gi;
const GENERIC_PEM = "-----BEGIN PRIVATE KEY-----\n***\n-----END PRIVATE KEY-----";

export const SECRET_FORMS: readonly SecretForm[] = [
  {
    name: "typed private-key block",
    pattern: PEM_BLOCK,
    mask: () => GENERIC_PEM,
    example: "-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----",
    masked: GENERIC_PEM,
  },
  {
    name: "credentials in a URL",
    pattern: /\b([a-z][a-z0-9+.-]*:\/\/)([^\s/?#@:"']+):([^\s/?#@"']+)@/gi,
    mask: (m, scheme: string, user: string, pw: string) => (pw === MASK ? m : `${scheme}${user}:${MASK}@`),
    example: "git clone https://deploy:S3cret!@git.example.com/net.git",
    masked: "git clone https://deploy:***@git.example.com/net.git",
  },
  {
    name: "Authorization header",
    pattern: /((?:proxy-)?authorization["']?[ \t]*[:=：][ \t]*)(["']?)((?:bearer|basic|digest|token|negotiate|ntlm|apikey)[ \t]+)?([^\r\n"']+)/gi,
    mask: (m, head: string, quote: string, scheme: string | undefined, value: string) =>
      value.trim() === MASK ? m : `${head}${quote}${scheme ?? ""}${MASK}`,
    example: "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.sig",
    masked: "Authorization: Bearer ***",
  },
  {
    name: "bearer token",
    pattern: /(?<![\w-])(bearer)[ \t]+([A-Za-z0-9._~+/=-]{8,})/gi,
    mask: (_m, word: string) => `${word} ${MASK}`,
    example: "curl -H 'X: Bearer abcdefgh12345678' https://api",
    masked: "curl -H 'X: Bearer ***' https://api",
  },
  {
    name: "XML element",
    pattern: new RegExp(`<((?:[\\w-]+:)?${SECRET_MEMBER})(\\s[^<>]*)?>([^<]+)</\\1>`, "gi"),
    mask: (m, tag: string, attrs: string | undefined, value: string) => (value.trim() === MASK ? m : `<${tag}${attrs ?? ""}>${MASK}</${tag}>`),
    example: "<user><name>admin</name><password>Huawei@123</password></user>",
    masked: "<user><name>admin</name><password>***</password></user>",
  },
  {
    name: "quoted member (JSON, YAML)",
    pattern: new RegExp(`(["'])(${SECRET_MEMBER})\\1${ASSIGN}(?:"((?:[^"\\\\\\r\\n]|\\\\.)*)"|'([^'\\r\\n]*)'|([^\\s,}\\]"']+))`, "gi"),
    mask: (m, quote: string, member: string, dq?: string, sq?: string, bare?: string) =>
      (dq ?? sq ?? bare) === MASK ? m : `${quote}${member}${quote}: "${MASK}"`,
    example: '{"username": "admin", "apiKey": "sk-live-1", "password": "a b"}',
    masked: '{"username": "admin", "apiKey": "***", "password": "***"}',
  },
  assigned("assigned password", "password|passwd|pwd|密码|口令|密钥", null, 1, "设备密码：Huawei@123，用户 admin", '设备密码: "***"，用户 admin'),
  assigned("assigned API key", "api_key|api-key|apikey", "api_key", 10, "api-key=0123456789", 'api_key: "***"'),
  assigned("assigned token", "token", "token", 10, "token: abcdefghij", 'token: "***"'),
  assigned("assigned secret", "secret", "secret", 10, 'secret = "two words here"', 'secret: "***"'),
  assigned("assigned serial number", "serial_number|serial-number|serialnumber", "serial_number", 8, "serialnumber=FOC1234X", 'serial_number: "***"'),
  assigned("assigned sn", "sn", "sn", 8, "sn=21980105", 'sn: "***"'),
  assigned("assigned SNMP community", "snmp_community|snmp-community|snmpcommunity", "snmp_community", 1, "snmp-community=public", 'snmp_community: "***"'),
  {
    name: "assigned community",
    pattern: /(community[ \t]*[:=：][ \t]*)(["']?)([^"'\s]+)\2/gi,
    mask: (m, head: string, quote: string, value: string) => (value === MASK ? m : `${head}${quote}${MASK}${quote}`),
    example: 'community = "private"',
    masked: 'community = "***"',
  },
  // password cipher X, password 0 X, super password level 15 cipher X, enable password X
  cli("CLI password", cliForm("password"), "username admin privilege 15 password 0 Cisco123", "username admin privilege 15 password 0 ***"),
  // enable secret 5 X, username u secret X, Juniper secret "$9$…"
  cli("CLI secret", cliForm("secret"), "enable secret 5 $1$mERr$hx5rVt7r", "enable secret 5 ***"),
  cli("Juniper encrypted-password", cliForm("encrypted-password"), 'encrypted-password "$6$abc$def";', 'encrypted-password "***";'),
  cli("authentication-key", cliForm("authentication-key(?:[ \\t]+\\d+)?"), "ip ospf authentication-key 0 ospfKey1", "ip ospf authentication-key 0 ***"),
  cli("key-string", cliForm("key-string"), " key-string 7 0822455D0A16", " key-string 7 ***"),
  // pre-shared-key cipher X, pre-shared-key address A key X, ikev1 pre-shared-key X
  cli("pre-shared key", cliForm("pre-shared-key", `(?:${MODIFIER_WORDS}|local|remote|address[ \\t]+\\S+[ \\t]+key)`), " pre-shared-key cipher %^%#psk%^%#", " pre-shared-key cipher ***"),
  cli("WPA PSK", cliForm("wpa-psk"), "wpa-psk ascii 0 wifiPass1", "wpa-psk ascii 0 ***"),
  // tacacs-server key 7 X, radius-server key X, crypto isakmp key X address A
  cli("server key", cliForm("(?:tacacs-server|radius-server|isakmp)[ \\t]+key"), "crypto isakmp key S3cr3tKey address 10.0.0.2", "crypto isakmp key *** address 10.0.0.2"),
  // key 7 X (a typed key only: a bare "key" names too many other things)
  cli("typed key", "(?<![\\w-])key[ \\t]+\\d", "key 7 0822455D0A16", "key 7 ***"),
  cli("OSPF message digest", "(?<![\\w-])message-digest-key[ \\t]+\\d+[ \\t]+md5(?:[ \\t]+\\d)?", "ip ospf message-digest-key 1 md5 OspfMd5Key", "ip ospf message-digest-key 1 md5 ***"),
  // snmp-server user u g v3 auth sha X priv aes 128 Y
  cli("SNMPv3 auth", "(?<![\\w-])auth[ \\t]+(?:md5|sha(?:-?\\d+)?)", "snmp-server user nms g3 v3 auth sha AuthPass1", "snmp-server user nms g3 v3 auth sha ***"),
  cli("SNMPv3 priv", "(?<![\\w-])priv[ \\t]+(?:3des|des56|des|aes(?:[ \\t]+(?:128|192|256))?|aes\\d+)", "v3 auth sha *** priv aes 128 PrivPass1", "v3 auth sha *** priv aes 128 ***"),
  // snmp-agent usm-user … authentication-mode sha cipher X privacy-mode aes128 cipher Y; ospf authentication-mode md5 1 cipher X
  cli(
    "authentication and privacy mode",
    "(?<![\\w-])(?:authentication-mode|privacy-mode)[ \\t]+(?:md5|sha\\S*|hmac-\\S+|aes\\d*|des\\S*|3des|sm3|sm4|simple)(?:[ \\t]+\\d+)?(?:[ \\t]+(?:cipher|plain|simple))?",
    "snmp-agent usm-user v3 nms authentication-mode sha cipher AuthX1 privacy-mode aes128 cipher PrivY1",
    "snmp-agent usm-user v3 nms authentication-mode sha cipher *** privacy-mode aes128 cipher ***",
  ),
  // snmp-server community X RO, snmp-agent community read cipher X, set snmp community X
  cli("CLI community", cliForm("snmp(?:-server|-agent)?[ \\t]+community", "(?:read|write|cipher|simple|\\d)"), "snmp-server community public RO", "snmp-server community *** RO"),
];

/** The text with every secret value of the table's forms replaced. */
export function maskSecretsInText(text: string): string {
  let out = text;
  for (const form of SECRET_FORMS) out = out.replace(form.pattern, form.mask as (m: string, ...g: string[]) => string);
  return out;
}
