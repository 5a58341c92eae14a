// The strong-password rule the gate and the users tab check before a new
// password goes to the core (which checks it again).
import { pickText } from "./i18n";

export type PasswordRuleId = "length" | "uppercase" | "lowercase" | "number" | "special";

export interface PasswordRule {
  id: PasswordRuleId;
  label: string;
  passed: boolean;
}

export interface PasswordPolicyResult {
  valid: boolean;
  message: string | null;
  classCount: number;
  rules: PasswordRule[];
}

export function evaluatePasswordPolicy(password: string): PasswordPolicyResult {
  const classes: Array<[PasswordRuleId, boolean, string, string]> = [
    ["uppercase", /[A-Z]/.test(password), "包含大写字母", "Includes an uppercase letter"],
    ["lowercase", /[a-z]/.test(password), "包含小写字母", "Includes a lowercase letter"],
    ["number", /[0-9]/.test(password), "包含数字", "Includes a number"],
    // Anything but an ASCII letter or digit: spaces and non-Latin letters count.
    ["special", /[^A-Za-z0-9]/.test(password), "包含特殊字符", "Includes a special character"],
  ];
  const longEnough = password.length >= 8;
  const classCount = classes.filter(([, passed]) => passed).length;
  const rules: PasswordRule[] = [
    { id: "length", label: pickText("至少 8 位", "At least 8 characters"), passed: longEnough },
    ...classes.map(([id, passed, zh, en]) => ({ id, label: pickText(zh, en), passed })),
  ];
  let message: string | null = null;
  if (!longEnough) {
    message = pickText(
      "密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。",
      "Password must be at least 8 characters and include at least 3 of uppercase, lowercase, number, and special character classes.",
    );
  } else if (classCount < 3) {
    message = pickText(
      "密码需包含大写、小写、数字、特殊字符中的至少 3 类。",
      "Password must include at least 3 of uppercase, lowercase, number, and special character classes.",
    );
  }
  return { valid: message === null, message, classCount, rules };
}

export function passwordPolicyMessage(password: string): string | null {
  return evaluatePasswordPolicy(password).message;
}
