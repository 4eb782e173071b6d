// The database's connection string (--db, KPLX_DB) as kplx shows it: an ODBC connection string
// ("Driver={PostgreSQL Unicode};Server=...;Pwd=...") or "DSN=name". A password is never shown:
// every message that names the database goes through shownConnection, and every text a driver
// returns through withoutPasswords.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kplx::record {

// One attribute of a connection string: where its value begins and ends in the string (braces
// included), and whether its key is PWD or Password.
struct ConnectionAttribute {
    std::string key;        // trimmed, as written
    size_t keyBegin = 0;
    size_t valueBegin = 0;
    size_t valueEnd = 0;
    bool secret = false;
};

// The attributes of an ODBC connection string, as a driver manager splits it: `key=value`
// separated by ';'; a value that begins with '{' runs to its closing '}', with "}}" standing
// for a '}' inside (the rule SQL Server's drivers follow; unixODBC ends the value at the first
// '}', which is never later, so a secret found here covers what either reads). A value whose
// '{' is never closed runs to the end.
std::vector<ConnectionAttribute> connectionAttributes(std::string_view connection);

// The connection string with the value of every PWD and Password attribute replaced by ***,
// braces and all; also the password of a URL (scheme://user:password@host) given by mistake.
std::string shownConnection(std::string_view connection);

// `text` with every password that `connection` carries replaced by ***, for a driver's message
// that might repeat one (one of under four characters only where it stands alone).
std::string withoutPasswords(std::string_view text, std::string_view connection);

// The connection string without its passwords: names the database in the catch-up cursor, so
// that a new password does not make kplx check the whole log again.
std::string databaseKey(std::string_view connection);

}  // namespace kplx::record
