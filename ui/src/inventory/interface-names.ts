// Interface names as devices, records and SNMP agents spell them: one form
// for comparing them. Besides case, spacing and a leading "interface"
// keyword, the usual abbreviations fold into one family name, so a relation
// written "GE0/0/1" meets the agent's "GigabitEthernet0/0/1".

/** Family names as written (lower case, without blanks) → the one they fold into. */
const FAMILIES: Record<string, string> = {
  ge: "ge", gi: "ge", gig: "ge", gigabitethernet: "ge", "gigabit-ethernet": "ge", gigaethernet: "ge",
  xge: "xge", te: "xge", "ten-gigabitethernet": "xge", tengigabitethernet: "xge", tengige: "xge", xgigabitethernet: "xge",
  eth: "eth", ethernet: "eth",
  fe: "fe", fa: "fe", fastethernet: "fe",
  "25ge": "25ge", "twenty-fivegige": "25ge", twentyfivegige: "25ge", "25gigabitethernet": "25ge",
  "40ge": "40ge", fo: "40ge", fortygige: "40ge", fortygigabitethernet: "40ge", "40gigabitethernet": "40ge",
  "100ge": "100ge", hu: "100ge", hundredgige: "100ge", hundredgigabitethernet: "100ge", "100gigabitethernet": "100ge",
  po: "po", "port-channel": "po", portchannel: "po", "eth-trunk": "po", ethtrunk: "po", "bridge-aggregation": "po", bagg: "po",
  vlanif: "vlan", "vlan-interface": "vlan", vlan: "vlan", vl: "vlan",
};

/** The family part: letters and inner hyphens, or a speed in digits followed by letters ("25GE"). */
const SPLIT = /^((?:\d+(?=[a-z]))?[a-z]+(?:-[a-z]+)*)(.*)$/;

export function normalizeInterface(name: unknown): string {
  if (typeof name !== "string") return "";
  const flat = name.replace(/^\s*interface\s+/i, "").replace(/\s+/g, "").toLowerCase();
  const m = SPLIT.exec(flat);
  // Only a family followed by its number folds ("Vlan" alone, "lo", "eth0" stay as they are).
  if (!m || !/^\d/.test(m[2])) return flat;
  return (FAMILIES[m[1]] ?? m[1]) + m[2];
}
