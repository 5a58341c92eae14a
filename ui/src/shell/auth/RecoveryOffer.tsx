// Right after the first administrator is made: one offer to make recovery
// codes, which the sign-in page's "forgot password" needs. Making them asks
// for the password again on the users tab; skipping ends the offer for good.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";

const OFFER_KEY = "recoveryCodesOffer";

/** Called once the first administrator exists: the frame shows the offer. */
export function offerRecoveryCodes(): void {
  try {
    window.sessionStorage.setItem(OFFER_KEY, "true");
  } catch {
    // Without storage there is no offer; the users tab still makes codes.
  }
}

/** Ends the offer without an answer (the session that was offered it ends). */
export function forgetRecoveryOffer(): void {
  try {
    window.sessionStorage.removeItem(OFFER_KEY);
  } catch {
    // nothing stored, nothing to remove
  }
}

function pending(): boolean {
  try {
    return window.sessionStorage.getItem(OFFER_KEY) === "true";
  } catch {
    return false;
  }
}

export default function RecoveryOffer() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [open, setOpen] = useState(pending);
  if (!open) return null;
  const close = () => {
    forgetRecoveryOffer();
    setOpen(false);
  };
  return (
    <div className="card recovery-offer" role="status" data-testid="recovery-offer">
      <span>{t("auth.recoveryOffer.text")}</span>
      <button
        type="button"
        className="btn btn-primary"
        onClick={() => {
          close();
          navigate("/settings?tab=users&section=recovery");
        }}
      >
        {t("auth.recoveryOffer.make")}
      </button>
      <button type="button" className="btn" onClick={close}>
        {t("auth.recoveryOffer.skip")}
      </button>
    </div>
  );
}
