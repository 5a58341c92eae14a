// The gate's typed fields. Screens get the values and one edit function per
// field; every edit also takes an old form error away.
export interface GateFields {
  username: string;
  password: string;
  confirmPassword: string;
  recoveryCode: string;
  newPassword: string;
  confirmNewPassword: string;
  masterAddress: string;
  nodeName: string;
  pairingCode: string;
}

export type FieldName = keyof GateFields;

export type Edit = (field: FieldName) => (e: { target: { value: string } }) => void;

export const initialFields = (): GateFields => ({
  username: "admin",
  password: "",
  confirmPassword: "",
  recoveryCode: "",
  newPassword: "",
  confirmNewPassword: "",
  masterAddress: "",
  nodeName: "",
  pairingCode: "",
});
