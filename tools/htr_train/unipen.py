"""Reader for the UNIPEN segment files and the pen data they include.

A segment file names included files (documentation and pen data) and lists
segments: `.SEGMENT TEXT|WORD ranges quality "label"`, where ranges count the
components of the included pen data from 0 ("a-b", "a", comma lists). Both
`.PEN_DOWN` and `.PEN_UP` blocks are components; a segment's ink is the
pen-down components in its ranges.
"""
import os
import re

import numpy as np

_SEG_RE = re.compile(r'^\.SEGMENT\s+(\S+)\s+(\S+)\s+(\S+)\s+"(.*)"\s*$')
_RANGE_RE = re.compile(r'^(\d+)(?:-(\d+))?$')
_WRITER_RE = re.compile(r'^\.WRITER_ID[ \t]+(.+?)\s*$', re.M)


def parse_ranges(text):
    """'3-5,9' -> [3, 4, 5, 9]; None for forms we do not read (e.g. with ':')."""
    out = []
    for part in text.split(','):
        m = _RANGE_RE.match(part)
        if not m:
            return None
        a = int(m.group(1))
        b = int(m.group(2)) if m.group(2) is not None else a
        if b < a:
            return None
        out.extend(range(a, b + 1))
    return out


def unescape_label(text):
    """Label text between the quotes: backslash escapes the next byte."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == '\\' and i + 1 < len(text):
            i += 1
            ch = text[i]
        out.append(ch)
        i += 1
    return ''.join(out)


def read_pen_file(path):
    """Components of one included file, in order: (is_pen_down, float32 (n, 2)
    array), plus the file's directives that matter for scale."""
    strokes = []
    info = {}
    cur = None
    down = False
    with open(path, 'r', encoding='latin-1') as f:
        for line in f:
            if line.startswith('.'):
                if cur is not None:
                    strokes.append((down, np.array(cur, dtype=np.float32).reshape(-1, 2)))
                    cur = None
                parts = line.split()
                key = parts[0]
                if key in ('.PEN_DOWN', '.PEN_UP'):
                    cur = []
                    down = key == '.PEN_DOWN'
                elif key in ('.X_POINTS_PER_INCH', '.Y_POINTS_PER_INCH',
                             '.X_POINTS_PER_MM', '.Y_POINTS_PER_MM',
                             '.POINTS_PER_SECOND') and len(parts) > 1:
                    try:
                        info[key] = float(parts[1])
                    except ValueError:
                        pass
                continue
            if cur is not None:
                parts = line.split()
                if len(parts) >= 2:
                    try:
                        cur.append((float(parts[0]), float(parts[1])))
                    except ValueError:
                        pass
    if cur is not None:
        strokes.append((down, np.array(cur, dtype=np.float32).reshape(-1, 2)))
    return strokes, info


def read_segment_file(path):
    """(includes, segments) of one segment file; segments are
    (kind, ranges or None, quality, label)."""
    includes = []
    segments = []
    with open(path, 'r', encoding='latin-1') as f:
        for line in f:
            line = line.rstrip('\r\n')
            if line.startswith('.INCLUDE'):
                parts = line.split()
                if len(parts) > 1:
                    includes.append(parts[1])
            elif line.startswith('.SEGMENT'):
                m = _SEG_RE.match(line)
                if m:
                    segments.append((m.group(1), parse_ranges(m.group(2)),
                                     m.group(3), unescape_label(m.group(4))))
    return includes, segments


def x_over_y_scale(info):
    """Factor that makes x units as long as y units, 1 when unknown."""
    for a, b in (('.X_POINTS_PER_INCH', '.Y_POINTS_PER_INCH'),
                 ('.X_POINTS_PER_MM', '.Y_POINTS_PER_MM')):
        if info.get(a, 0) > 0 and info.get(b, 0) > 0:
            return info[b] / info[a]
    return 1.0


def _aspect(ink):
    """Width over height of the ink's central 96 %."""
    p = np.concatenate(ink)
    lo = np.percentile(p, 2, axis=0)
    hi = np.percentile(p, 98, axis=0)
    return (hi[0] - lo[0] + 1) / (hi[1] - lo[1] + 1)


def _covers_all_down(ranges, comps):
    """The ranges name exactly every pen-down block, in order."""
    return list(ranges) == list(range(sum(1 for c in comps if c[0])))


def _pick(comps, segments, mode):
    """Ink of each segment under one counting of components: 'down' counts
    pen-down blocks only, 'both' counts pen-down and pen-up blocks."""
    if mode == 'down':
        comps = [c for c in comps if c[0]]
    out = []
    for kind, ranges, quality, label in segments:
        if ranges is None or max(ranges) >= len(comps):
            out.append(None)
            continue
        out.append([comps[r][1] for r in ranges if comps[r][0] and len(comps[r][1])])
    return out


def _ratios(inks, segments):
    """log(ink aspect / label length) of the segments with ink; and how many
    segments had none."""
    out, empty = [], 0
    for ink, seg in zip(inks, segments):
        if ink and seg[3]:
            out.append(float(np.log(_aspect(ink) / len(seg[3]))))
        elif not ink:
            empty += 1
    return out, empty


def _spread(ratios, empty):
    """How badly a counting fits: the spread of log(aspect / length), small
    when each segment's ink matches its label; infinite when more than a
    tenth of the segments get no ink or there is nothing to judge."""
    if not ratios or empty > 0.1 * (len(ratios) + empty):
        return float('inf')
    return float(np.std(ratios))


def load_corpus(root, categories=('6', '7', '8'), max_spread=0.5):
    """All readable segments as dicts: contributor, category, file, label,
    strokes (list of (n, 2) arrays, x/y in equal units, y as stored).

    Segment files differ in how they count components (pen-down blocks only,
    or pen-down and pen-up blocks). Each file takes the counting under which
    ink width per label character varies least (standard deviation of
    log(aspect / length)); files with fewer than 5 segments are judged
    together per contributor and category (with a limit 0.1 wider, as their
    writers differ); a kept file whose one segment names exactly its
    pen-down blocks counts pen-down blocks. Files where neither counting
    stays within the limit (misnumbered segments) are left out. A segment
    listed in several categories is kept once."""
    seen = set()
    out = []
    pen_cache = {}
    stats = {'missing_file': 0, 'bad_range': 0, 'no_fit': 0, 'down': 0, 'both': 0}
    for cat in categories:
        cat_dir = os.path.join(root, 'data', cat)
        for contributor in sorted(os.listdir(cat_dir)):
            cdir = os.path.join(cat_dir, contributor)
            names = []
            for dirpath, _, files in os.walk(cdir):
                names.extend(os.path.join(dirpath, n) for n in files if n.endswith('.dat'))
            files = []
            for name in sorted(names):
                includes, segments = read_segment_file(name)
                comps = []
                info = {}
                missing = False
                for inc in includes:
                    p = os.path.join(root, 'include', inc)
                    if not os.path.exists(p):
                        missing = True
                        continue
                    if p not in pen_cache:
                        pen_cache[p] = read_pen_file(p)
                    c, i = pen_cache[p]
                    comps.extend(c)
                    info.update(i)
                if missing:
                    stats['missing_file'] += len(segments)
                    continue
                stats['bad_range'] += sum(1 for s in segments if s[1] is None)
                segments = [s for s in segments if s[1] is not None]
                if not segments:
                    continue
                inks = {m: _pick(comps, segments, m) for m in ('both', 'down')}
                pairs = {m: _ratios(inks[m], segments) for m in inks}
                # one segment naming exactly every pen-down block: a
                # whole-file line
                whole = len(segments) == 1 and _covers_all_down(segments[0][1], comps)
                files.append((includes, segments, info, inks, pairs, whole))
            # small files: one decision for all of them
            small = [f for f in files if len(f[1]) < 5]
            pooled = {}
            for m in ('both', 'down'):
                pr, em = [], 0
                for f in small:
                    pr.extend(f[4][m][0])
                    em += f[4][m][1]
                pooled[m] = _spread(pr, em)
            for includes, segments, info, inks, pairs, whole in files:
                if len(segments) < 5:
                    fits = pooled
                    limit = max_spread + 0.1  # pooled over writers: wider
                else:
                    fits = {m: _spread(*pairs[m]) for m in pairs}
                    limit = max_spread
                mode = min(('both', 'down'), key=lambda m: fits[m])
                if fits[mode] > limit:
                    stats['no_fit'] += len(segments)
                    continue
                if whole:
                    # a kept file whose one segment covers all its pen-down
                    # blocks counts them alone (pooled with other writers'
                    # files, the fit alone may pick half of its ink)
                    mode = 'down'
                stats[mode] += len(segments)
                scale = x_over_y_scale(info)
                for (kind, ranges, quality, label), ink in zip(segments, inks[mode]):
                    if not ink:
                        continue
                    key = (tuple(includes), tuple(ranges))
                    if key in seen:
                        continue
                    seen.add(key)
                    if scale != 1.0:
                        ink = [s * np.array([scale, 1.0], np.float32) for s in ink]
                    out.append({'contributor': contributor, 'category': cat,
                                'file': includes[-1] if includes else name,
                                'label': label, 'quality': quality,
                                'strokes': ink})
    return out, stats


def writers(path):
    """Writer names given in one pen-data file (.WRITER_ID lines)."""
    with open(path, 'rb') as f:
        text = f.read().decode('latin-1')
    return {_writer_key(m) for m in _WRITER_RE.findall(text)}


def _writer_key(name):
    """Writer names as the contributors spell them differ in separators and
    wrapping ('textJohn_DoeSplit'): compare letters only."""
    name = name.strip()
    if name.startswith('text'):
        name = name[4:]
    if name.endswith('Split'):
        name = name[:-5]
    return ''.join(ch for ch in name.lower() if ch.isalpha())


def load_heldout(root, contributor='apb', category='8'):
    """Lines of writers that appear in no other contributor's pen data, from
    a contributor the corpus reader leaves out. Each of its segment files
    has one segment that must cover exactly all pen-down blocks of its pen
    data (a whole-file line, so no counting question arises); files where
    it does not are skipped. Same dict form as load_corpus."""
    inc_root = os.path.join(root, 'include')
    others = set()
    for con in sorted(os.listdir(inc_root)):
        if con == contributor:
            continue
        for dirpath, _, files in os.walk(os.path.join(inc_root, con)):
            for n in files:
                others |= writers(os.path.join(dirpath, n))
    out = []
    cdir = os.path.join(root, 'data', category, contributor)
    names = sorted(os.path.join(d, n) for d, _, fs in os.walk(cdir) for n in fs if n.endswith('.dat'))
    for name in names:
        includes, segments = read_segment_file(name)
        if len(segments) != 1 or segments[0][1] is None:
            continue
        paths = [os.path.join(inc_root, i) for i in includes]
        if not all(os.path.exists(p) for p in paths):
            continue
        who = set()
        comps = []
        info = {}
        for p in paths:
            who |= writers(p)
            c, i = read_pen_file(p)
            comps.extend(c)
            info.update(i)
        if not who or who & others:
            continue
        kind, ranges, quality, label = segments[0]
        if not _covers_all_down(ranges, comps):
            continue
        ink = [c[1] for c in comps if c[0] and len(c[1])]
        scale = x_over_y_scale(info)
        if scale != 1.0:
            ink = [s * np.array([scale, 1.0], np.float32) for s in ink]
        out.append({'contributor': contributor, 'category': category,
                    'file': includes[-1], 'label': label, 'quality': quality,
                    'strokes': ink, 'writer': sorted(who)[0]})
    return out
