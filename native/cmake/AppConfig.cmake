# The compiled-in application configuration: resolves the build settings
# (config/build-settings.conf, environment, cache variables), reads the
# identity (config/app.json) and the access list (config/access-list.json),
# and writes them as C++ into ${SONVEX_CONFIG_GENERATED_DIR}/app/.
#
# Sets: SONVEX_CONFIG_GENERATED_DIR (an include directory) and SONVEX_UI_OUT
# (the front-end export to embed, a cache path).

set(_config_dir "${PROJECT_SOURCE_DIR}/config")
set(SONVEX_CONFIG_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/config")
set(_out "${SONVEX_CONFIG_GENERATED_DIR}/app")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_config_dir}/build-settings.conf" "${_config_dir}/build-settings.mjs"
  "${_config_dir}/app.json" "${_config_dir}/access-list.json"
  "${PROJECT_SOURCE_DIR}/../ui/package.json")

# --- build settings -------------------------------------------------------
find_program(SONVEX_NODE node)
if(NOT SONVEX_NODE)
  message(FATAL_ERROR "node not found: the build settings are resolved with Node.js (scripts/setup installs it)")
endif()

set(_settings
  SONVEX_BACKEND_URL SONVEX_BACKEND_ANON_KEY SONVEX_SITE_DOMAIN SONVEX_SITE_ORIGIN
  SONVEX_UPDATER_PUBKEY SONVEX_SUPPORT_EMAIL SONVEX_WEBAUTHN_RP_ID)
set(_env "")
foreach(name IN LISTS _settings)
  set(${name} "" CACHE STRING "Build setting ${name}; empty: the environment's or config/build-settings.conf's")
  if(NOT "${${name}}" STREQUAL "")
    list(APPEND _env "${name}=${${name}}")
  endif()
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ${_env} "${SONVEX_NODE}" "${_config_dir}/build-settings.mjs"
  OUTPUT_VARIABLE _settings_json ERROR_VARIABLE _settings_error RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${_settings_error}")
endif()
foreach(name IN LISTS _settings)
  string(JSON _v_${name} GET "${_settings_json}" ${name})
endforeach()

# A C++ string literal holding the text (every byte but printable ASCII escaped).
function(_sonvex_cxx_literal text outvar)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${outvar} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The elements of a JSON array of strings as C++ literals, one
# "    <literal>,\n" line each.
function(_sonvex_cxx_literal_lines array outvar)
  string(JSON _count LENGTH "${array}")
  set(_lines "")
  math(EXPR _last "${_count} - 1")
  foreach(i RANGE ${_last})
    string(JSON _item GET "${array}" ${i})
    _sonvex_cxx_literal("${_item}" _lit)
    string(APPEND _lines "    ${_lit},\n")
  endforeach()
  set(${outvar} "${_lines}" PARENT_SCOPE)
endfunction()

# Replaces ${SONVEX_...} references by the resolved settings.
function(_sonvex_substitute text outvar)
  foreach(name IN LISTS _settings)
    string(REPLACE "\${${name}}" "${_v_${name}}" text "${text}")
  endforeach()
  if(text MATCHES "\\\$\\{")
    message(FATAL_ERROR "config: unknown setting reference in \"${text}\"")
  endif()
  set(${outvar} "${text}" PARENT_SCOPE)
endfunction()

# --- identity -------------------------------------------------------------
file(READ "${_config_dir}/app.json" _app)
foreach(key productName version identifier packageName description)
  string(JSON _app_${key} GET "${_app}" ${key})
endforeach()
string(JSON _dev_url GET "${_app}" build devUrl)
string(JSON _frontend_dist GET "${_app}" build frontendDist)
string(JSON _window_icon GET "${_app}" bundle windowIcon)

if(NOT _app_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/app.json has version ${_app_version}, the CMake project ${PROJECT_VERSION}")
endif()
file(READ "${PROJECT_SOURCE_DIR}/../ui/package.json" _ui_package)
string(JSON _ui_version GET "${_ui_package}" version)
if(NOT _ui_version STREQUAL _app_version)
  message(FATAL_ERROR "ui/package.json has version ${_ui_version}, config/app.json ${_app_version}")
endif()

cmake_path(ABSOLUTE_PATH _frontend_dist BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE _ui_out_default)
set(SONVEX_UI_OUT "${_ui_out_default}" CACHE PATH "The front end's static export that the build embeds")
# A second export, built against the local backend (scripts/build-local-export),
# that the page's end-to-end tests run in the real window; empty: none, and
# no program embeds it.
set(SONVEX_UI_OUT_LOCAL "" CACHE PATH "The front end's export against the local backend, for the page's end-to-end tests")
if(SONVEX_UI_OUT_LOCAL AND NOT EXISTS "${SONVEX_UI_OUT_LOCAL}/index.html")
  message(FATAL_ERROR "No front-end export at SONVEX_UI_OUT_LOCAL=${SONVEX_UI_OUT_LOCAL}")
endif()

# Bundle icons: every one must exist, though only the window icon is compiled in.
string(JSON _icon_count LENGTH "${_app}" bundle icon)
math(EXPR _last "${_icon_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _icon GET "${_app}" bundle icon ${i})
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${_icon}")
    message(FATAL_ERROR "config/app.json: bundle icon ${_icon} is missing")
  endif()
endforeach()

# Plugin settings, with the build settings filled in.
string(JSON _plugins GET "${_app}" plugins)
_sonvex_substitute("${_plugins}" _plugins)
string(JSON _schemes GET "${_plugins}" deep-link desktop schemes)
_sonvex_cxx_literal_lines("${_schemes}" _scheme_items)
string(JSON _endpoints GET "${_plugins}" updater endpoints)
_sonvex_cxx_literal_lines("${_endpoints}" _endpoint_items)
string(JSON _install_mode GET "${_plugins}" updater windows installMode)

set(_lines "")
macro(_sonvex_const name value)
  _sonvex_cxx_literal("${value}" _lit)
  string(APPEND _lines "inline constexpr std::string_view ${name} = ${_lit};\n")
endmacro()
_sonvex_const(kProductName "${_app_productName}")
_sonvex_const(kVersion "${_app_version}")
_sonvex_const(kIdentifier "${_app_identifier}")
_sonvex_const(kPackageName "${_app_packageName}")
_sonvex_const(kDescription "${_app_description}")
_sonvex_const(kDevUrl "${_dev_url}")
_sonvex_const(kFrontendDist "${_frontend_dist}")
_sonvex_const(kBackendUrl "${_v_SONVEX_BACKEND_URL}")
_sonvex_const(kBackendAnonKey "${_v_SONVEX_BACKEND_ANON_KEY}")
_sonvex_const(kSiteDomain "${_v_SONVEX_SITE_DOMAIN}")
_sonvex_const(kSiteOrigin "${_v_SONVEX_SITE_ORIGIN}")
_sonvex_const(kUpdaterPubkey "${_v_SONVEX_UPDATER_PUBKEY}")
_sonvex_const(kSupportEmail "${_v_SONVEX_SUPPORT_EMAIL}")
_sonvex_const(kWebauthnRpId "${_v_SONVEX_WEBAUTHN_RP_ID}")
_sonvex_const(kUpdaterInstallMode "${_install_mode}")
_sonvex_cxx_literal("${_plugins}" _plugins_lit)

string(REGEX MATCHALL "[0-9]+" _version_parts "${_app_version}")
list(GET _version_parts 0 _major)
list(GET _version_parts 1 _minor)
list(GET _version_parts 2 _patch)

file(CONFIGURE OUTPUT "${_out}/config_values.inc" @ONLY CONTENT
"// Generated from config/app.json and the build settings; do not edit.
@_lines@inline constexpr unsigned kVersionMajor = @_major@;
inline constexpr unsigned kVersionMinor = @_minor@;
inline constexpr unsigned kVersionPatch = @_patch@;
inline constexpr std::string_view kDeepLinkSchemes[] = {
@_scheme_items@};
inline constexpr std::string_view kUpdaterEndpoints[] = {
@_endpoint_items@};
// The plugins' settings object, keyed by plugin name.
inline constexpr std::string_view kPluginSettingsJson = @_plugins_lit@;
")

# --- access list ----------------------------------------------------------
file(READ "${_config_dir}/access-list.json" _acl)
string(JSON _acl_windows GET "${_acl}" windows)
string(JSON _acl_window GET "${_acl_windows}" 0)
string(JSON _acl_commands GET "${_acl}" commands)
string(JSON _plugin_count LENGTH "${_acl_commands}")
set(_resolved "")
math(EXPR _last "${_plugin_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _plugin MEMBER "${_acl_commands}" ${i})
  string(JSON _n LENGTH "${_acl_commands}" "${_plugin}")
  math(EXPR _lastc "${_n} - 1")
  foreach(j RANGE ${_lastc})
    string(JSON _c GET "${_acl_commands}" "${_plugin}" ${j})
    list(APPEND _resolved "plugin:${_plugin}|${_c}")
  endforeach()
endforeach()
list(SORT _resolved)
list(REMOVE_DUPLICATES _resolved)
set(_command_items "")
foreach(c IN LISTS _resolved)
  _sonvex_cxx_literal("${c}" _lit)
  string(APPEND _command_items "    ${_lit},\n")
endforeach()
set(_allow_items "")
string(JSON _allow GET "${_acl}" scopes http allow)
string(JSON _n LENGTH "${_allow}")
math(EXPR _last "${_n} - 1")
foreach(i RANGE ${_last})
  string(JSON _p GET "${_allow}" ${i})
  _sonvex_substitute("${_p}" _p)
  _sonvex_cxx_literal("${_p}" _lit)
  string(APPEND _allow_items "    ${_lit},\n")
endforeach()
string(JSON _n LENGTH "${_acl}" scopes http deny)
if(NOT _n EQUAL 0)
  message(FATAL_ERROR "config/access-list.json: deny patterns of the HTTP scope are not supported")
endif()
_sonvex_cxx_literal("${_acl_window}" _window_lit)

file(CONFIGURE OUTPUT "${_out}/access_list_values.inc" @ONLY CONTENT
"// Generated from config/access-list.json; do not edit.
inline constexpr std::string_view kWindow = @_window_lit@;
// Sorted, so that a lookup is a binary search.
inline constexpr std::string_view kCommands[] = {
@_command_items@};
inline constexpr std::string_view kHttpAllow[] = {
@_allow_items@};
")

# --- window icon ----------------------------------------------------------
set(_icon_path "${PROJECT_SOURCE_DIR}/${_window_icon}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_icon_path}")
file(READ "${_icon_path}" _icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _icon_bytes "${_icon_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" _icon_bytes "${_icon_bytes}")
file(CONFIGURE OUTPUT "${_out}/window_icon.inc" @ONLY CONTENT
"// Generated from @_window_icon@; do not edit.
@_icon_bytes@
")
