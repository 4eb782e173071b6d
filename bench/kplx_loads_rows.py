#!/usr/bin/env python3
"""The records of a kplx log as rows of the table kplx_loads, in bulk, for the report benchmarks:
the values kplx's own insert stores (each field in its column, booleans 0/1, attempts as compact
JSON, the line itself as `record`). The table is kplx's: made by kplx before this runs.

Usage: kplx_loads_rows.py columns                 the columns, for COPY's column list
       kplx_loads_rows.py LOG SKIP sqlite DB      inserts the records after the first SKIP lines
                                                  into DB, in one transaction
       kplx_loads_rows.py LOG SKIP csv            the same rows as CSV on stdout (PostgreSQL's COPY)
Prints nothing else; exits 1 on a line that is not a record."""
import json
import sqlite3
import sys

# The table's columns in kplx's order (kplx/record/record_columns.cpp), each with its field.
COLUMNS = [('id', 'id'), ('schema_version', 'schema'), ('time', 'time'), ('station', 'station'),
           ('kplx_version', 'kplxVersion'), ('job', 'job'), ('slot', 'slot'), ('file_path', 'file'),
           ('database_bytes', 'databaseBytes'), ('database_sha256', 'databaseSha256'), ('serial', 'serial'),
           ('location', 'location'), ('version_asked', 'versionAsked'), ('meter_version', 'meterVersion'),
           ('result', 'result'), ('passed', 'passed'), ('exit_code', 'exitCode'), ('message', 'message'),
           ('frames_sent', 'framesSent'), ('attempts', 'attempts'), ('seconds', 'seconds'),
           ('latency_ms', 'latencyMs'), ('latency_found_ms', 'latencyFoundMs'),
           ('latency_restored', 'latencyRestored'), ('tuning_problem', 'tuningProblem'), ('dry_run', 'dryRun'),
           ('record', None)]


def value(field, record, line):
    if field is None:
        return line
    v = record[field]
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, list):
        return json.dumps(v, separators=(',', ':'), ensure_ascii=False)
    return v


def rows(path, skip):
    with open(path, encoding='utf-8') as log:
        for number, line in enumerate(log, 1):
            if number <= skip:
                continue
            line = line.rstrip('\n')
            try:
                record = json.loads(line)
            except ValueError:
                sys.exit('%s line %d: not a record' % (path, number))
            yield tuple(value(field, record, line) for _, field in COLUMNS)


def csv_field(v):
    # COPY's CSV: NULL is an empty field without quotes; every text is quoted, so "" stays "".
    if v is None:
        return ''
    if isinstance(v, str):
        return '"' + v.replace('"', '""') + '"'
    return repr(v)


def main():
    if sys.argv[1:] == ['columns']:
        print(', '.join(name for name, _ in COLUMNS))
        return
    path, skip, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if how == 'sqlite':
        db = sqlite3.connect(sys.argv[4])
        names = ', '.join(name for name, _ in COLUMNS)
        marks = ', '.join('?' for _ in COLUMNS)
        with db:   # one transaction: committed at the end, rolled back on any failure
            db.executemany('INSERT INTO kplx_loads (%s) VALUES (%s)' % (names, marks), rows(path, skip))
        db.close()
    elif how == 'csv':
        out = sys.stdout
        for row in rows(path, skip):
            out.write(','.join(csv_field(v) for v in row) + '\n')
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
