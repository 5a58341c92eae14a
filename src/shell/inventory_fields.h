// The inventory's login fields as the store plug-in is asked to keep them.
#pragma once

#include "base/json.h"
#include "base/result.h"

namespace shell {

// devices.json before and after one page change: nothing when no device the
// change adds or alters holds a login field (SSH user name, password, enable
// password; Telnet user name, password) with CR, LF or another control
// character, else "设备“{name}”的{SSH|Telnet} {field}含有回车、换行或其他控制字符，设备清单未保存".
// A field the page stored encrypted is not readable here (the passphrase is
// the page's): the page checks it before encrypting, and every device run
// checks it again after decrypting and refuses before connecting.
base::Status check_inventory_login_fields(const base::Json& before, const base::Json& after);

}  // namespace shell
