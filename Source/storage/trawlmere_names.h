#ifndef TRAWLMERE_NAMES_H
#define TRAWLMERE_NAMES_H

#include <QLatin1String>
#include <QtGlobal>

#include <cstddef>

// The names under which both programs find each other's files: the database
// files of the home directory, the settings keys, the credential store entry
// and the kernel's file name, with the database size limit. Every name is a
// compile-time constant, usable from any static initialiser; a QLatin1String
// converts to QString wherever one is needed.
namespace trawlmere_names {

namespace detail {

template <std::size_t N>
constexpr QLatin1String latin1(const char (&text)[N])
{
  return QLatin1String(text, int(N - 1));
}

}  // namespace detail

// Application, organisation and domain name of both programs. The settings
// store takes its location, trawlmere/trawlmere.ini in the home directory,
// from it.
constexpr QLatin1String APPLICATION_NAME = detail::latin1("trawlmere");

// The kernel program's file name. The GUI signals a registered process only
// when its executable has this name.
constexpr QLatin1String KERNEL_PROGRAM = detail::latin1("trawlmere-kernel");

// The six database files of the home directory, each holding the one table of
// the same name.
constexpr QLatin1String BROKEN_URLS_FILE = detail::latin1("trawlmere_broken_urls.db");
constexpr QLatin1String EXPORT_DEFINITION_FILE = detail::latin1("trawlmere_export_definition.db");
constexpr QLatin1String KERNEL_COMMAND_FILE = detail::latin1("trawlmere_kernel_command.db");
constexpr QLatin1String PARSED_URLS_FILE = detail::latin1("trawlmere_parsed_urls.db");
constexpr QLatin1String SEARCH_URLS_FILE = detail::latin1("trawlmere_search_urls.db");
constexpr QLatin1String VISITED_URLS_FILE = detail::latin1("trawlmere_visited_urls.db");

// All six, in ascending order of name.
constexpr QLatin1String DATABASE_FILES[] = {BROKEN_URLS_FILE,    EXPORT_DEFINITION_FILE,
                                            KERNEL_COMMAND_FILE, PARSED_URLS_FILE,
                                            SEARCH_URLS_FILE,    VISITED_URLS_FILE};

// The kernel's probe of free space on a full disk writes into a file it
// creates under this name in the home directory (under this name with a
// random ending when something else has it), removed as soon as it is open.
constexpr QLatin1String SPACE_PROBE_FILE = detail::latin1("trawlmere_space_probe");

// Largest size, in bytes, up to which the parsed and visited URL databases
// are still written, and the capacity against which the GUI shows their size.
constexpr qint64 DATABASE_SIZE_LIMIT = 2147483647;
constexpr qint64 DATABASE_CAPACITY = DATABASE_SIZE_LIMIT + 1;

// Proxy settings: written by the GUI, read by the kernel at every control
// tick. The password key names the credential store entry, and a plain value
// under it in the settings file (left by older versions) is still read.
constexpr QLatin1String PROXY_ADDRESS_KEY = detail::latin1("trawlmere_proxy_address");
constexpr QLatin1String PROXY_PASSWORD_KEY = detail::latin1("trawlmere_proxy_password");
constexpr QLatin1String PROXY_PORT_KEY = detail::latin1("trawlmere_proxy_port");
constexpr QLatin1String PROXY_TYPE_KEY = detail::latin1("trawlmere_proxy_type");
constexpr QLatin1String PROXY_USER_KEY = detail::latin1("trawlmere_proxy_user");

constexpr QLatin1String PROXY_KEYS[] = {PROXY_ADDRESS_KEY, PROXY_PASSWORD_KEY, PROXY_PORT_KEY,
                                        PROXY_TYPE_KEY, PROXY_USER_KEY};

// Any stored key that begins with this counts as a proxy setting when the
// GUI decides whether to check its proxy box.
constexpr QLatin1String PROXY_KEY_PREFIX = detail::latin1("trawlmere_proxy");

// The credential store entry of the proxy password.
constexpr QLatin1String PASSWORD_STORE_SERVICE = APPLICATION_NAME;
constexpr QLatin1String PASSWORD_STORE_KEY = PROXY_PASSWORD_KEY;

// The GUI's own settings.
constexpr QLatin1String ICON_SET_KEY = detail::latin1("trawlmere_icon_name");
constexpr QLatin1String WINDOW_GEOMETRY_KEY = detail::latin1("trawlmere_mainwindow");
constexpr QLatin1String KERNEL_PATH_KEY = detail::latin1("trawlmere_kernel_path");
constexpr QLatin1String MONITOR_KERNEL_KEY = detail::latin1("trawlmere_monitor_kernel");
constexpr QLatin1String PAGE_LIMIT_KEY = detail::latin1("trawlmere_page_limit");
constexpr QLatin1String PERIODIC_PARSED_URLS_KEY =
    detail::latin1("trawlmere_periodically_list_parsed_urls");
constexpr QLatin1String PERIODIC_SEARCH_URLS_KEY =
    detail::latin1("trawlmere_periodically_list_search_urls");
constexpr QLatin1String DELETE_EXPORTED_URLS_KEY = detail::latin1("trawlmere_delete_exported_urls");

// Written by older versions; the GUI removes it at start-up.
constexpr QLatin1String OBSOLETE_LOAD_INTERVAL_KEY =
    detail::latin1("trawlmere_kernel_load_interval");

}  // namespace trawlmere_names

#endif
