#!/usr/bin/env python3
"""Every relative link in the README and docs/*.md resolves: the file or folder it names exists
inside the tree, and its #anchor is a heading of the Markdown file it points at (or of the page
itself), as GitHub makes anchors: the heading's text lower-cased, punctuation dropped, spaces to
'-', a repeated heading getting -1, -2, ...

Usage: check_links.py ROOT [FILE...]   (default: ROOT/README.md and ROOT/docs/*.md)
       check_links.py --self-test      (the checker on a small tree of its own)
Exits 1 on any broken link, naming the file, the line and the link.
"""
import pathlib
import re
import sys
import tempfile

FENCE = re.compile(r'^\s*(```|~~~)')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
INLINE_LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE_LINK = re.compile(r'^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
HTML_ANCHOR = re.compile(r'<a\s+(?:name|id)="([^"]+)"', re.I)


def text_lines(text):
    """(line number, line) outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    """GitHub's anchor for a heading's Markdown text."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)   # a link reads as its text
    text = re.sub(r'<[^>]+>', '', text)                     # HTML tags
    text = re.sub(r'(\*+|(?<!\w)_+|_+(?!\w))', '', text)    # emphasis marks, not snake_case
    text = text.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors_of(path):
    found = set()
    seen = {}
    for _, line in text_lines(path.read_text(encoding='utf-8')):
        found.update(HTML_ANCHOR.findall(line))
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else '%s-%d' % (base, count))
    return found


def links_of(text):
    """(line number, target) of every link outside code; a link's text may run over lines."""
    lines = [''] * len(text.splitlines())
    for number, line in text_lines(text):
        lines[number - 1] = CODE_SPAN.sub(lambda c: ' ' * len(c.group(0)), line)
    prose = '\n'.join(lines)
    for number, line in enumerate(lines, 1):
        m = REFERENCE_LINK.match(line)
        if m:
            yield number, m.group(1)
    for m in INLINE_LINK.finditer(prose):
        yield prose.count('\n', 0, m.start()) + 1, m.group(1)


def check_file(path, root, anchor_cache):
    problems = []
    for number, target in links_of(path.read_text(encoding='utf-8')):
        if not target or re.match(r'^[a-z][a-z0-9+.-]*:', target, re.I):
            continue   # a URL (https:, mailto:, ...) is not this tree's to check
        where = '%s:%d: %s' % (path.relative_to(root), number, target)
        file_part, _, anchor = target.partition('#')
        linked = (path.parent / file_part).resolve() if file_part else path.resolve()
        if linked != root and root not in linked.parents:
            problems.append(where + ': outside the tree')
            continue
        if not linked.exists():
            problems.append(where + ': no such file')
            continue
        if not anchor:
            continue
        if linked.suffix.lower() != '.md':
            problems.append(where + ': an anchor into a file that is not Markdown')
            continue
        if linked not in anchor_cache:
            anchor_cache[linked] = anchors_of(linked)
        if anchor not in anchor_cache[linked]:
            problems.append(where + ': no heading with anchor #' + anchor)
    return problems


def check(root, files):
    root = root.resolve()
    cache = {}
    problems = []
    for f in files:
        problems += check_file(f.resolve(), root, cache)
    return problems


def self_test():
    """The checker on a tree with one fault of each kind, and on the same tree mended."""
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        (root / 'docs').mkdir()
        (root / 'docs' / 'a.md').write_text(
            '# A page\n\n## The `pack` and info, again!\n\n## Twice\n\n## Twice\n\n```\n## Not a heading\n```\n')
        (root / 'README.md').write_text(
            '# Top\n\nSee [a](docs/a.md#the-pack-and-info-again), [b](docs/a.md#twice-1), [self](#top),\n'
            '[web](https://example.com/x#y) and `[code](missing.md)`.\n\n'
            '[gone](docs/gone.md) [bad anchor](docs/a.md#not-a-heading) [own](#nope)\n'
            '[ref]: docs/a.md#twice-2\n[a link whose text\nruns over two lines](../outside.md)\n')
        got = check(root, [root / 'README.md'])
        want = ['README.md:7: docs/a.md#twice-2: no heading with anchor #twice-2',
                'README.md:6: docs/gone.md: no such file',
                'README.md:6: docs/a.md#not-a-heading: no heading with anchor #not-a-heading',
                'README.md:6: #nope: no heading with anchor #nope',
                'README.md:8: ../outside.md: outside the tree']
        if got != want:
            print('self-test: the broken tree gave\n  %s\nnot\n  %s' % ('\n  '.join(got), '\n  '.join(want)))
            return 1
        text = (root / 'README.md').read_text()
        (root / 'README.md').write_text(text[:text.index('[gone]')])
        got = check(root, [root / 'README.md'])
        if got:
            print('self-test: the mended tree gave %s' % got)
            return 1
    print('self-test: ok')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = pathlib.Path(argv[1])
    files = [pathlib.Path(f) for f in argv[2:]] or [root / 'README.md'] + sorted((root / 'docs').glob('*.md'))
    problems = check(root, files)
    for p in problems:
        print(p)
    print('%d files, %s' % (len(files), '%d broken links' % len(problems) if problems else 'every link resolves'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
