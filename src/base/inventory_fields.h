// The device inventory's login fields (SSH user name, password, enable
// password; Telnet user name, password) as devices.json keeps them: none
// holds CR, LF or another control character, whoever writes the list.
#pragma once

#include "base/json.h"
#include "base/result.h"

namespace base {

// devices.json before and after one page change: nothing when no device the
// change adds or alters holds such a login field, else
// "设备“{name}”的{SSH|Telnet} {field}含有回车、换行或其他控制字符，设备清单未保存".
// A field the page stored encrypted is not readable here (the passphrase is
// the page's): the page checks it before encrypting, and every device run
// checks it again after decrypting and refuses before connecting.
Status check_inventory_login_fields(const Json& before, const Json& after);

// One device whose login fields are plain values (about to be encrypted by
// the core): every field is checked, with the same refusal.
Status check_device_login_fields(const Json& device);

}  // namespace base
