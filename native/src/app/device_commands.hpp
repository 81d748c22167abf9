#pragma once
// device_info's answer, DeviceInfo, keys in this order:
//   {"os": "Linux", "os_version": ..., "model": ..., "arch": ...}
// (values as platform/system_info.hpp reads them; "" where the system has none).

#include "app/json_decode.hpp"
#include "platform/system_info.hpp"

namespace sonvex::app {

json device_info(const platform::SystemSources& sources = {});

}  // namespace sonvex::app
