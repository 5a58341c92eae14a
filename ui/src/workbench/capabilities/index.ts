// Vendor command capabilities of the workbench: the 21-entry catalogue, the
// ranking of a question against it, and the vendor's command with its target.
export * from "./catalog";
