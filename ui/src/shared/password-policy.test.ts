import { expect, it } from "vitest";
import { evaluatePasswordPolicy } from "./password-policy";

it.each([
  ["Abc123!", false, 4, "密码至少 8 位，并需包含大写、小写、数字、特殊字符中的至少 3 类。"],
  ["abcdefgh", false, 1, "密码需包含大写、小写、数字、特殊字符中的至少 3 类。"],
  ["abcdefg1", false, 2, "密码需包含大写、小写、数字、特殊字符中的至少 3 类。"],
  ["abcdef 12", true, 3, null],
  ["密码abcd1234", true, 3, null],
  ["Abcdefg1", true, 3, null],
])("%s", (password, valid, classCount, message) => {
  const result = evaluatePasswordPolicy(password);
  expect(result).toMatchObject({ valid, classCount, message });
  expect(result.rules.map((r) => r.id)).toEqual(["length", "uppercase", "lowercase", "number", "special"]);
});

it("counts a space or a Chinese character as special", () => {
  for (const pw of ["a b", "中"]) {
    expect(evaluatePasswordPolicy(pw).rules.find((r) => r.id === "special")).toMatchObject({
      label: "包含特殊字符",
      passed: true,
    });
  }
});
