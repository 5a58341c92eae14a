// An interface name field: the names offered as suggestions, and any other
// name typed by hand (a device without CLI or SNMP access still gets linked).
import { useId } from "react";

interface Props {
  label: string;
  placeholder?: string;
  value: string;
  choices: readonly string[];
  onChange: (value: string) => void;
}

export function InterfaceInput({ label, placeholder, value, choices, onChange }: Props) {
  const listId = useId();
  return (
    <>
      <input aria-label={label} placeholder={placeholder ?? label} list={listId} value={value} onChange={(e) => onChange(e.target.value)} autoComplete="off" />
      <datalist id={listId}>
        {choices.map((n) => (
          <option key={n} value={n} />
        ))}
      </datalist>
    </>
  );
}
