import { expect, it } from "vitest";
import { approvalTargets, decisionsFor, isActiveCode, isApprovable, type PairingCode, statusLabelKey } from "./control";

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
  expect(["pending", "approved", "rejected", "consumed"].map((s) => decisionsFor(s))).toEqual([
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

const target = (deviceId: string, protocol: string, address: string, port: number, username: string) => ({ address, deviceId, port, protocol, username });
it.each([
  [
    JSON.stringify({ content: "display version", operation: "script", targets: [target("d1", "ssh", "10.0.0.1", 22, "ops"), target("d2", "telnet", "10.0.0.2", 23, "")] }),
    { operation: "script", targets: ["core-1 (ssh ops@10.0.0.1:22)", "d2 (telnet 10.0.0.2:23)"], content: "display version" },
  ],
  [
    JSON.stringify({
      operation: "file_upload",
      targets: [target("d1", "ssh", "10.0.0.1", 2222, "root")],
      upload: { createRemoteDir: true, filename: "a.bin", remoteDir: "flash:", sha256: "ab".repeat(32), size: 10, transferMode: "sftp" },
    }),
    {
      operation: "file_upload",
      targets: ["core-1 (ssh root@10.0.0.1:2222)"],
      upload: { createRemoteDir: true, filename: "a.bin", remoteDir: "flash:", sha256: "ab".repeat(32), size: 10, transferMode: "sftp" },
    },
  ],
])("reads the request %s back with its targets named and reached", (text, read) => {
  const names = new Map([["d1", "core-1"]]);
  expect(approvalTargets(text, (id) => names.get(id))).toEqual(read);
});

it.each(["script:d1:display version", "{}", '{"operation":"script","targets":[{"deviceId":1}]}', "[]"])(
  "shows %s as it came, not as a run",
  (text) => expect(approvalTargets(text, () => undefined)).toBeNull(),
);

it("offers approval only of a request whose content makes its key and that names who asked", () => {
  // sha256 of "abc"
  const key = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const shown = { content: "abc", requestKey: key, username: "olga" };
  expect(
    [shown, { ...shown, content: null }, { ...shown, content: "" }, { ...shown, content: "abd" }, { ...shown, username: null }, { ...shown, username: " " }].map(
      isApprovable,
    ),
  ).toEqual([true, false, false, false, false, false]);
  expect(["pending", "rejected", "approved"].map((s) => decisionsFor(s, false))).toEqual([["rejected"], [], ["rejected"]]);
});
