// The ODBC driver manager and the drivers it loads keep some memory to the end of the process
// (caches made once); LeakSanitizer reports only what kplx's own code leaks.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libodbc.so\nleak:libodbcinst.so\nleak:psqlodbcw.so\nleak:libsqlite3odbc\nleak:libpq.so\n";
}
