import { describe, expect, it } from "vitest";
import { maskSecretsInText, SECRET_FORMS } from "./mask";

describe("maskSecretsInText", () => {
  it("masks every form of its table as the row shows", () => {
    for (const form of SECRET_FORMS) expect(maskSecretsInText(form.example), form.name).toBe(form.masked);
  });

  it("masks the secrets a model must never see, in every form they come in", () => {
    const cases: Array<[string, string]> = [
      ['{"password": "x"}', '{"password": "***"}'],
      ['{"enablePassword":"p@ss", "port": 22}', '{"enablePassword": "***", "port": 22}'],
      ["{'db_password': 123456}", "{'db_password': \"***\"}"],
      ['{"apiKey": "sk-1234567890abcdef"}', '{"apiKey": "***"}'],
      ['{"accessToken": "abc"}', '{"accessToken": "***"}'],
      ['password = "correct horse battery"', 'password: "***"'],
      ["password='two words'", 'password: "***"'],
      ["设备密码：Huawei@123", '设备密码: "***"'],
      ["登录口令: Admin@1", '登录口令: "***"'],
      ["snmp-server user nms g3 v3 auth sha AuthPass1 priv aes 128 PrivPass1", "snmp-server user nms g3 v3 auth sha *** priv aes 128 ***"],
      ["snmp-server user nms g3 v3 auth md5 A1 priv des P1", "snmp-server user nms g3 v3 auth md5 *** priv des ***"],
      ["snmp-agent usm-user v3 nms authentication-mode sha cipher %^%#A%^%# privacy-mode aes128 cipher %^%#P%^%#", "snmp-agent usm-user v3 nms authentication-mode sha cipher *** privacy-mode aes128 cipher ***"],
      ["snmp-agent usm-user v3 nms grp simple authentication-mode md5 AuthX privacy-mode des56 PrivY", "snmp-agent usm-user v3 nms grp simple authentication-mode md5 *** privacy-mode des56 ***"],
      ["ip ospf message-digest-key 1 md5 OspfKey", "ip ospf message-digest-key 1 md5 ***"],
      ["ip ospf message-digest-key 1 md5 7 0822455D0A16", "ip ospf message-digest-key 1 md5 7 ***"],
      [" ospf authentication-mode md5 1 cipher %^%#K%^%#", " ospf authentication-mode md5 1 cipher ***"],
      ["Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig", "Authorization: Bearer ***"],
      ['"Authorization": "Basic YWRtaW46cHc="', '"Authorization": "Basic ***"'],
      ["https://user:pw@host/path", "https://user:***@host/path"],
      ["http://admin:Huawei%40123@10.0.0.1:8080/api", "http://admin:***@10.0.0.1:8080/api"],
      ["<password>X</password>", "<password>***</password>"],
      ['<auth-key type="md5">K1</auth-key>', '<auth-key type="md5">***</auth-key>'],
    ];
    for (const [text, want] of cases) expect(maskSecretsInText(text), text).toBe(want);
  });

  it("masks a text once: masking it again changes nothing", () => {
    const text = SECRET_FORMS.map((f) => f.example).join("\n");
    const once = maskSecretsInText(text);
    expect(maskSecretsInText(once)).toBe(once);
  });

  it("masks assigned values in the canonical form", () => {
    const cases: Array<[string, string]> = [
      ["password=abc", 'password: "***"'],
      ["db_password = 'x1'", 'db_password: "***"'],
      ['PWD: "hunter2"', 'pwd: "***"'],
      ["passwd:abc def", 'passwd: "***" def'],
      ["api-key=0123456789", 'api_key: "***"'],
      ["token=123456789", "token=123456789"], // nine characters stay
      ["token: abcdefghij", 'token: "***"'],
      ["secret=short", "secret=short"],
      ["serialnumber=FOC1234X", 'serial_number: "***"'],
      ["sn=1234567", "sn=1234567"],
      ["snmp-community=public", 'snmp_community: "***"'],
      ['community = "private"', 'community = "***"'],
    ];
    for (const [text, want] of cases) expect(maskSecretsInText(text), text).toBe(want);
  });

  it("replaces a typed private-key block and leaves an untyped one", () => {
    const typed = "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAAAA\n-----END RSA PRIVATE KEY-----\nb";
    expect(maskSecretsInText(typed)).toBe("a\n-----BEGIN PRIVATE KEY-----\n***\n-----END PRIVATE KEY-----\nb");
    const untyped = "-----BEGIN PRIVATE KEY-----\nMIIEv\n-----END PRIVATE KEY-----";
    expect(maskSecretsInText(untyped)).toBe(untyped);
  });

  it("masks the vendors' CLI secret forms and keeps the rest of the line", () => {
    const cases: Array<[string, string, string]> = [
      // text, what must be gone, what must stay
      [" local-user admin password irreversible-cipher $1c$abc$", "$1c$abc$", "local-user admin password irreversible-cipher ***"],
      ["password cipher %^%#Zx9!%^%#", "%^%#Zx9!", "password cipher ***"],
      ["enable secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0", "$1$mERr", "enable secret 5 ***"],
      ["username admin privilege 15 password 0 Cisco123", "Cisco123", "username admin privilege 15 password 0 ***"],
      ["snmp-server community public RO", "public", "snmp-server community *** RO"],
      ["snmp-agent community read cipher %^%#q1%^%#", "q1", "snmp-agent community read cipher ***"],
      [" pre-shared-key cipher %^%#psk%^%#", "psk", "pre-shared-key cipher ***"],
      ["crypto isakmp key S3cr3tKey address 10.0.0.2", "S3cr3tKey", "crypto isakmp key *** address 10.0.0.2"],
      ["tacacs-server key 7 0822455D0A16", "0822455D0A16", "tacacs-server key 7 ***"],
      ['    encrypted-password "$6$abc$def"; ## SECRET-DATA', "$6$abc$def", 'encrypted-password "***";'],
      ["set snmp community s3cure authorization read-only", "s3cure", "set snmp community *** authorization"],
    ];
    for (const [text, gone, kept] of cases) {
      const masked = maskSecretsInText(text);
      expect(masked, text).not.toContain(gone);
      expect(masked, text).toContain(kept);
    }
  });

  it("leaves configuration without secrets as it is", () => {
    const plain = [
      "service password-encryption",
      " authentication-mode password",
      "snmp-agent community complexity-check disable",
      "neighbor 10.0.0.1 send-community both",
      "interface GigabitEthernet0/0/1\n description uplink\n port link-type trunk",
      "password cipher",
      "Password:",
      "<SW1>",
      "http://10.0.0.1:8080/index.html",
      '{"passwordRequired": true, "tokenCount": 3}',
      "<passwordPolicy>strong</passwordPolicy>",
      "ospf authentication-mode md5",
      "Authorization required",
    ].join("\n");
    expect(maskSecretsInText(plain)).toBe(plain);
  });
});
