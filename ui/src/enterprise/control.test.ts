import { expect, it } from "vitest";
import { approvalTargets, decisionsFor, isActiveCode, type PairingCode, statusLabelKey } from "./control";

const at = (ms: number) => new Date(ms).toISOString();

it("labels every status other than pending, approved and consumed as rejected", () => {
  expect(["pending", "approved", "consumed", "Approved"].map(statusLabelKey)).toEqual([
    "enterprise.console.status.pending",
    "enterprise.console.status.approved",
    "enterprise.console.status.consumed",
    "enterprise.console.status.rejected",
  ]);
});

it("offers no decision on an approval that has been used for its run", () => {
  expect(["pending", "approved", "rejected", "consumed"].map(decisionsFor)).toEqual([
    ["approved", "rejected"],
    ["rejected"],
    ["approved"],
    [],
  ]);
});

it("counts a code as active until it is used or expires (an empty user counts as unused)", () => {
  const now = 1_000_000;
  const code: PairingCode = { code: "A", createdAt: at(0), expiresAt: at(now + 1) };
  expect([code, { ...code, usedByNodeId: "" }, { ...code, usedByNodeId: "node-1" }, { ...code, expiresAt: at(now) }].map((c) => isActiveCode(c, now)))
    .toEqual([true, true, false, false]);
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
