// A device-page text in the current language, by its key under "devices.".
import { translate } from "../shared/i18n";

export function dt(key: string, values?: Record<string, unknown>): string {
  return translate(`devices.${key}`, values);
}
