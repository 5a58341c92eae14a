import { expect, it } from "vitest";
import { defaultEnterpriseConfig } from "./store";
import { approvalTargets, decisionsFor, generatePairingCode, isActiveCode, type PairingCode, statusLabelKey, withCode, withNodeStatus } from "./control";

const at = (ms: number) => new Date(ms).toISOString();

it("issues six characters of 0-9 and A-Z valid for 30 minutes", () => {
  for (let i = 0; i < 50; i++) {
    const code = generatePairingCode(new Date(0));
    expect(code.code).toMatch(/^[0-9A-Z]{6}$/);
    expect(Date.parse(code.expiresAt) - Date.parse(code.createdAt)).toBe(30 * 60 * 1000);
  }
});

it("keeps the new code and the first nine active ones; used and expired codes go", () => {
  const now = 1_000_000;
  const active = Array.from({ length: 10 }, (_, i): PairingCode => ({ code: `A${i}`, createdAt: at(now), expiresAt: at(now + 60_000) }));
  const used: PairingCode = { code: "U", createdAt: at(now), expiresAt: at(now + 60_000), usedByNodeId: "node-1" };
  const expired: PairingCode = { code: "E", createdAt: at(0), expiresAt: at(now) };
  const config = { ...defaultEnterpriseConfig(), pairingCodes: [used, ...active, expired] };
  const next = withCode({ code: "NEW", createdAt: at(now), expiresAt: at(now + 60_000) }, now)(config);
  expect((next.pairingCodes as PairingCode[]).map((c) => c.code)).toEqual(["NEW", ...active.slice(0, 9).map((c) => c.code)]);
  expect(isActiveCode({ ...used, usedByNodeId: "" }, now)).toBe(true);
});

it("records a decision on one child and labels every other status as rejected", () => {
  const config = { ...defaultEnterpriseConfig(), childNodes: [{ id: "a", status: "pending" }, { id: "b", status: "pending" }] };
  const next = withNodeStatus("b", "approved", new Date(5))(config);
  expect(next.childNodes).toEqual([{ id: "a", status: "pending" }, { id: "b", status: "approved", updatedAt: at(5) }]);
  expect(["pending", "approved", "Approved"].map(statusLabelKey)).toEqual([
    "enterprise.console.status.pending",
    "enterprise.console.status.approved",
    "enterprise.console.status.rejected",
  ]);
});

it.each([
  ["pending", ["approved", "rejected"]],
  ["approved", ["rejected"]],
  ["rejected", ["approved"]],
])("a %s row offers only the decisions that change it: %o", (status, offered) => {
  expect(decisionsFor(status)).toEqual(offered);
});

it.each([
  ["script:d1,d2:display version", ["core-1", "d2"], "display version", "script"],
  ["file_upload:d1:a.bin:10:flash::sftp:true", ["core-1"], "a.bin:10:flash::sftp:true", "file_upload"],
])("reads the request %s back with its targets named", (text, targets, content, operation) => {
  const names = new Map([["d1", "core-1"]]);
  expect(approvalTargets(text, (id) => names.get(id))).toEqual({ operation, targets, content });
  expect(approvalTargets("no separators", () => undefined)).toBeNull();
});
