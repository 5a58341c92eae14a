// The one secret mask every model call uses lives with the model client.
export { maskSecretsInText, SECRET_FORMS } from "../models/mask";
