#!/usr/bin/env python3
"""The house rules of kplx/ (see kplx/README.md), checked on its sources:

- every source file opens with a comment saying what it is for;
- the layers run one way: a file includes kplx/ headers only from its own folder or a layer below
  (main.cpp -> commands -> station -> session -> output, record -> files -> common -> platform),
  and output and record, side by side, do not include each other;
- no function is longer than the limit (its signature to its closing brace).

With --tree, the same three rules for the whole source tree (tests aside): the top-level folders
include only downward (core <- sim <- kplx, core <- utility; the utility and kplx never include
each other; in core/, the conversation never includes core/d2xx/), every file opens with a
comment saying what it is for, and no function anywhere runs
over the limit.

Usage: check_layout.py KPLX_DIR [--limit N] [--report] | check_layout.py --tree REPO [--limit N].
--report lists the longest functions. Exits 1 on any breach, naming the file and line.
"""
import argparse
import pathlib
import re
import sys

RANK = {'platform': 1, 'common': 2, 'files': 3, 'link': 3, 'output': 4, 'record': 4, 'job': 4, 'web': 4, 'session': 5, 'doctor': 5,
        'report': 5, 'board': 6, 'station': 6, 'commands': 7, '': 8}
SCOPE_KEYWORDS = re.compile(r'^(template\s*<.*>\s*)?(namespace|class|struct|enum|union|extern)\b', re.S)
QUALIFIERS = re.compile(r'\s*((const|override|noexcept|final|mutable|volatile|&&|&)\s*)*(->\s*[\w:<>,\s*&]+)?\s*')


def layer_of(path, root):
    parts = path.relative_to(root).parts
    return parts[0] if len(parts) > 1 else ''


def blank_out(text):
    """Comments, string and character literals and preprocessor lines as spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and text[i:].lstrip(' \t').startswith('#'):
            j = i
            while j < n and (text[j] != '\n' or text[j - 1] == '\\'):
                j += 1
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        raw = re.match(r'R"([^(]*)\(', text[i:i + 20]) if c == 'R' else None
        if raw:
            end = text.find(')' + raw.group(1) + '"', i)
            j = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (j - i - 1) + c)
            i = j + 1
            continue
        out.append(c)
        at_line_start = c == '\n' or (at_line_start and c in ' \t')
        i += 1
    return ''.join(out)


def functions(text):
    """(name, first line, last line) of each function body outside another function."""
    code = blank_out(text)
    line_of = lambda pos: code.count('\n', 0, pos) + 1
    stack = []            # 'scope', 'init', 'function', 'inner'
    header_start = 0
    found = []
    starts = []
    for i, c in enumerate(code):
        if c in ';':
            if not any(k in ('function', 'init') for k in stack):
                header_start = i + 1
        elif c == '{':
            header = code[header_start:i].strip()
            before = code[:i].rstrip()[-1:] if code[:i].strip() else ''
            if 'function' in stack:
                kind = 'inner'
            elif SCOPE_KEYWORDS.match(header):
                kind = 'scope'
            elif '(' in header and (QUALIFIERS.fullmatch(header[header.rfind(')') + 1:]) or re.search(r'\)\s*:', header)):
                kind = 'function'
            elif before and (before.isalnum() or before in '_>=,([{'):
                kind = 'init'
            else:
                kind = 'scope'
            stack.append(kind)
            starts.append((i, header_start))
            if kind == 'scope':
                header_start = i + 1
        elif c == '}':
            if not stack:
                continue
            kind = stack.pop()
            at, head = starts.pop()
            if kind == 'function':
                first = line_of(head + len(code[head:at]) - len(code[head:at].lstrip()))
                name = re.findall(r'([~\w:]+)\s*\(', code[head:at])
                found.append((name[0] if name else '?', first, line_of(i)))
            if kind in ('function', 'scope') and not any(k in ('function', 'init') for k in stack):
                header_start = i + 1
    return found


# The tree's production folders, bottom up; what each may include besides itself.
TREE = {'testhost': set(), 'core': set(), 'sim': {'core'}, 'utility': {'core'}, 'kplx': {'core', 'sim'}}


def tree_room(path):
    """The room a file or include belongs to: its top-level folder, core/d2xx apart from core."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) > 2 and parts[:2] == ('core', 'd2xx'):
        return 'core/d2xx'
    return parts[0] if len(parts) > 1 else ''


def check_tree(repo, limit):
    faults, count = [], 0
    for top in TREE:
        for path in sorted((repo / top).rglob('*')):
            if path.suffix not in ('.cpp', '.h', '.c'):
                continue
            shown = path.relative_to(repo)
            room = tree_room(shown.as_posix())
            text = path.read_text()
            if not text.startswith('//'):
                faults.append(f'{shown}:1: does not open with a comment saying what it is for')
            for number, line in enumerate(text.splitlines(), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+/[^"]+)"', line)
                if not m or tree_room(m.group(1)) not in TREE and tree_room(m.group(1)) != 'core/d2xx':
                    continue
                target = tree_room(m.group(1))
                allowed = {room, top} | TREE[top] | ({'core'} if room == 'core/d2xx' else set())
                if 'core' in TREE[top]:
                    allowed.add('core/d2xx')
                if target not in allowed:
                    faults.append(f'{shown}:{number}: {room} includes {m.group(1)}, not below it')
            for name, first, last in functions(text):
                count += 1
                if last - first + 1 > limit:
                    faults.append(f'{shown}:{first}: {name} is {last - first + 1} lines, over {limit}')
    for f in faults:
        print(f)
    print(f'the tree: {count} functions; {len(faults)} breaches')
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('root')
    parser.add_argument('--limit', type=int, default=80)
    parser.add_argument('--report', action='store_true')
    parser.add_argument('--tree', action='store_true')
    args = parser.parse_args()
    if args.tree:
        return check_tree(pathlib.Path(args.root).resolve(), args.limit)
    root = pathlib.Path(args.root).resolve()
    faults = []
    lengths = []
    for path in sorted(root.rglob('*')):
        if path.suffix not in ('.cpp', '.h'):
            continue
        text = path.read_text()
        shown = path.relative_to(root.parent)
        if not text.startswith('//'):
            faults.append(f'{shown}:1: does not open with a comment saying what it is for')
        layer = layer_of(path, root)
        for number, line in enumerate(text.splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"kplx/([^"]+)"', line)
            if not m:
                continue
            target = m.group(1).split('/')[0] if '/' in m.group(1) else ''
            if target not in RANK:
                faults.append(f'{shown}:{number}: includes kplx/{m.group(1)}, outside the layers')
            elif target != layer and (RANK[target] >= RANK[layer]):
                faults.append(f'{shown}:{number}: {layer or "main"} includes kplx/{m.group(1)}, a layer not below it')
        for name, first, last in functions(text):
            lines = last - first + 1
            lengths.append((lines, f'{shown}:{first}', name))
            if lines > args.limit:
                faults.append(f'{shown}:{first}: {name} is {lines} lines, over {args.limit}')
    lengths.sort(reverse=True)
    if args.report:
        for lines, where, name in lengths[:10]:
            print(f'{lines:4d}  {where}  {name}')
    for f in faults:
        print(f)
    print(f'{len(lengths)} functions; the longest {lengths[0][0] if lengths else 0} lines; {len(faults)} breaches')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
