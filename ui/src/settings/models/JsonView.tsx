// An answer shown as indented, coloured JSON. Every character is a text
// node: markup inside an answer is shown, never interpreted.
import type { ReactNode } from "react";

function render(value: unknown, indent: number, key: string): ReactNode {
  const pad = "  ".repeat(indent);
  const inner = "  ".repeat(indent + 1);
  if (value === null) return <span className="json-null">null</span>;
  if (typeof value === "string") return <span className="json-string">{JSON.stringify(value)}</span>;
  if (typeof value === "number") return <span className="json-number">{String(value)}</span>;
  if (typeof value === "boolean") return <span className="json-boolean">{String(value)}</span>;
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return (
      <>
        {"[\n"}
        {value.map((item, i) => (
          <span key={`${key}.${i}`}>
            {inner}
            {render(item, indent + 1, `${key}.${i}`)}
            {i < value.length - 1 ? ",\n" : "\n"}
          </span>
        ))}
        {pad + "]"}
      </>
    );
  }
  if (typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>);
    if (entries.length === 0) return "{}";
    return (
      <>
        {"{\n"}
        {entries.map(([k, v], i) => (
          <span key={`${key}.${k}`}>
            {inner}
            <span className="json-key">{JSON.stringify(k)}</span>
            {": "}
            {render(v, indent + 1, `${key}.${k}`)}
            {i < entries.length - 1 ? ",\n" : "\n"}
          </span>
        ))}
        {pad + "}"}
      </>
    );
  }
  return String(value);
}

export function JsonView({ value }: { value: unknown }) {
  return (
    <pre className="json-view" data-testid="api-response">
      {render(value, 0, "$")}
    </pre>
  );
}
