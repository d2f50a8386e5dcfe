"""Training samples: cleaned ink and labels, the contributor split, synthetic
lines of joined words, and images through the worker's own feature code."""
import ctypes
import math
import os
import random

import numpy as np

WIDTH, HEIGHT, ORDER, DELTA = 2007, 64, 2, 5
CHANNELS = 7

# Contributors kept out of training (validation); none of them shares writers
# with the training contributors.
VALIDATION = ('aga', 'art', 'ced')
# contributors whose segments of several words are word lists written one
# word per row: the rows are joined into one line
ROW_LISTS = ('apc',)


def load_labels(path):
    """Label list of the network: class k is line k (class 0 is the blank).
    The stored backslash-quote stands for the double quote."""
    labels = ['']
    with open(path, 'rb') as f:
        for line in f.read().decode('latin-1').split('\n'):
            line = line.rstrip('\r')
            if line:
                labels.append('"' if line == '\\"' else line)
    return labels


class Encoder:
    def __init__(self, labels):
        self.labels = labels
        self.index = {ch: k for k, ch in enumerate(labels) if k > 0}

    def encode(self, text):
        """Class indices of a text, or None when a character has no class."""
        out = []
        for ch in text:
            k = self.index.get(ch)
            if k is None:
                return None
            out.append(k)
        return out

    def decode(self, classes):
        return ''.join(self.labels[k] for k in classes)


def clean_label(text, contributor):
    if contributor == 'kai':
        text = text.replace('@', '')  # syllable marks in that contributor's labels
    return ' '.join(text.split())


def clean_strokes(strokes):
    """Image orientation (y down) and no stray strokes: strokes lying wholly
    outside the ink's central box widened by its height on every side."""
    strokes = [np.asarray(s, np.float32) * np.array([1.0, -1.0], np.float32)
               for s in strokes if len(s)]
    if not strokes:
        return strokes
    pts = np.concatenate(strokes)
    lo = np.percentile(pts, 5, axis=0)
    hi = np.percentile(pts, 95, axis=0)
    span = max(hi[1] - lo[1], 1.0)
    lo = lo - 1.5 * span
    hi = hi + 1.5 * span
    keep = [s for s in strokes
            if np.any(np.all((s >= lo) & (s <= hi), axis=1))]
    return keep or strokes


def prepare(corpus, encoder):
    """Samples with encodable labels: dicts with contributor, file, label,
    classes, strokes, kind ('line' for several words, 'word')."""
    out = []
    for s in corpus:
        if s['quality'] == 'BAD':
            continue
        label = clean_label(s['label'], s['contributor'])
        if not label:
            continue
        classes = encoder.encode(label)
        if classes is None or len(classes) > 150:
            continue
        strokes = clean_strokes(s['strokes'])
        if not strokes:
            continue
        kind = 'line' if ' ' in label else 'word'
        if kind == 'line' and s['contributor'] in ROW_LISTS:
            strokes = rows_to_line(strokes)[0]
        out.append({'contributor': s['contributor'], 'file': s['file'],
                    'label': label, 'classes': classes, 'strokes': strokes,
                    'kind': kind})
    return out


def pack(samples):
    """Moves every sample's points into one array, its strokes becoming
    views of it. Worker processes forked after this share the points: the
    reference counts they touch live in small object headers, not beside
    the point data."""
    n = sum(len(s) for x in samples for s in x['strokes'])
    buf = np.empty((n, 2), np.float32)
    k = 0
    for x in samples:
        views = []
        for s in x['strokes']:
            buf[k:k + len(s)] = s
            views.append(buf[k:k + len(s)])
            k += len(s)
        x['strokes'] = views
    return buf


def split(samples):
    train = [s for s in samples if s['contributor'] not in VALIDATION]
    valid = [s for s in samples if s['contributor'] in VALIDATION]
    return train, valid


def _core(strokes):
    pts = np.concatenate(strokes)
    lo = np.percentile(pts, 10, axis=0)
    hi = np.percentile(pts, 90, axis=0)
    return pts, lo, hi


FLAT_HEIGHT = 1e-6


def core_height(strokes):
    _, lo, hi = _core(strokes)
    return max(float(hi[1] - lo[1]), FLAT_HEIGHT)


def join_words(words, rng, scales=None):
    """One synthetic line from word samples: words side by side, centred on
    their median heights, with gaps of about a letter or more and some
    baseline drift. `scales` resizes each word first (words of different
    writers brought to one size, each writer's own size variation kept)."""
    if scales is not None:
        words = [dict(w, strokes=[s * np.float32(k) for s in w['strokes']])
                 for w, k in zip(words, scales)]
    cores = [_core(w['strokes']) for w in words]
    height = float(np.median([max(hi[1] - lo[1], 1e-6) for _, lo, hi in cores]))
    letter = float(np.median([(pts[:, 0].max() - pts[:, 0].min()) / max(len(w['label']), 1)
                              for w, (pts, _, _) in zip(words, cores)]))
    unit = max(0.6 * height, letter)
    x = 0.0
    strokes = []
    drift = 0.0
    for w, (pts, lo, hi) in zip(words, cores):
        ymid = float(np.median(pts[:, 1]))
        xmin = float(pts[:, 0].min())
        drift += rng.uniform(-0.08, 0.08) * height
        shift = np.array([x - xmin, drift - ymid], np.float32)
        for s in w['strokes']:
            strokes.append(s + shift)
        x += float(pts[:, 0].max()) - xmin + rng.uniform(0.7, 1.6) * unit
    label = ' '.join(w['label'] for w in words)
    classes = []
    for k, w in enumerate(words):
        if k:
            classes.append(None)
        classes.extend(w['classes'])
    return strokes, label, classes


# Resampling gives a stroke at most this many times its points (plus a few):
# a step drawn against a degenerate height must not ask for millions.
MAX_RESAMPLE_GROWTH = 8


def _arc_resample(s, step):
    """Points every `step` along the stroke's path (ends kept)."""
    d = np.sqrt((np.diff(s, axis=0) ** 2).sum(1))
    t = np.concatenate([[0.0], np.cumsum(d)])
    step = max(step, t[-1] / (MAX_RESAMPLE_GROWTH * len(s) + 16))
    if t[-1] <= step:
        return s[[0, -1]] if len(s) > 1 else s
    u = np.append(np.arange(0.0, t[-1], step), t[-1])
    return np.stack([np.interp(u, t, s[:, 0]), np.interp(u, t, s[:, 1])], 1).astype(np.float32)


def _density(strokes, rng, h):
    """Other pens sample the path at other rates and speeds: resample along
    the path, keep every second or third point, or interpolate between
    points; otherwise keep the points."""
    r = rng.random()
    if r < 0.25:
        step = h * math.exp(rng.uniform(math.log(0.015), math.log(0.15)))
        return [_arc_resample(s, step) if len(s) > 1 else s for s in strokes]
    if r < 0.45:
        k = rng.choice((2, 3))
        return [np.concatenate([s[:-1:k], s[-1:]]) if len(s) > 2 * k else s for s in strokes]
    if r < 0.55:
        out = []
        for s in strokes:
            if len(s) < 2:
                out.append(s)
                continue
            mid = 0.5 * (s[1:] + s[:-1])
            q = np.empty((2 * len(s) - 1, 2), np.float32)
            q[0::2] = s
            q[1::2] = mid
            out.append(q)
        return out
    return strokes


def _lifts_and_joins(strokes, rng, h):
    """Pen lifts inside strokes and pen-down joins of neighbouring strokes
    (letters or words written without lifting the pen)."""
    p_lift = rng.choice((0.0, 0.0, 0.05, 0.15))
    p_join = rng.choice((0.0, 0.0, 0.1, 0.3))
    if p_lift == 0 and p_join == 0:
        return strokes
    cut = []
    for s in strokes:
        if len(s) >= 8 and rng.random() < p_lift:
            k = rng.randint(3, len(s) - 4)
            gap = rng.randint(0, 1)
            cut.append(s[:k])
            cut.append(s[k + gap:])
        else:
            cut.append(s)
    out = [cut[0]]
    for s in cut[1:]:
        prev = out[-1]
        dx = float(s[0, 0] - prev[-1, 0])
        dist = float(np.hypot(dx, s[0, 1] - prev[-1, 1]))
        if dx > -0.3 * h and dist < 2.5 * h and rng.random() < p_join:
            out[-1] = np.concatenate([prev, s])
        else:
            out.append(s)
    return out


def augment(strokes, rng, size=True):
    """Writer and pen variation, applied to the ink before the worker's
    features: pen lifts and joins, slant, rotation, horizontal and vertical
    scale, baseline curvature, smooth and point jitter, point density, and
    the size and precision of the coordinates a host sends."""
    h = core_height(strokes)
    strokes = _lifts_and_joins(strokes, rng, h)
    shear = rng.uniform(-0.35, 0.35)
    sx = math.exp(rng.uniform(math.log(0.75), math.log(1.3)))
    sy = math.exp(rng.uniform(math.log(0.85), math.log(1.15)))
    ang = rng.uniform(-0.06, 0.06)
    ca, sa = np.cos(ang), np.sin(ang)
    m = np.array([[sx, shear], [0.0, sy]], np.float32) @ np.array([[ca, -sa], [sa, ca]], np.float32)
    out = [s @ m.T for s in strokes]
    pts = np.concatenate(out)
    x0 = float(pts[:, 0].min())
    if rng.random() < 0.5:
        # baseline curvature and a smooth wobble along the line
        amp = rng.uniform(-0.15, 0.15) * h
        period = rng.uniform(4.0, 20.0) * h
        phase = rng.uniform(0, 2 * math.pi)
        wob = rng.uniform(0.0, 0.04) * h
        wper = rng.uniform(0.7, 2.0) * h
        wph = rng.uniform(0, 2 * math.pi)
        out = [np.stack([s[:, 0], s[:, 1] + amp * np.sin(2 * math.pi * (s[:, 0] - x0) / period + phase)
                         + wob * np.sin(2 * math.pi * s[:, 0] / wper + wph)], 1).astype(np.float32)
               for s in out]
    out = _density(out, rng, h)
    if rng.random() < 0.4:
        sigma = rng.uniform(0.0, 0.015) * h
        out = [s + np.asarray([rng.gauss(0, sigma) for _ in range(2 * len(s))],
                              np.float32).reshape(-1, 2) for s in out]
    if size and rng.random() < 0.5:
        out = host_size(out, rng)
    return out


# Ink heights hosts send, in their own units (a tablet's fine units, screen
# pixels, or fractions of a page): the worker scales the ink's box to the
# image height, ink lower than the image as if it were as high, so only
# rounding to whole units makes small heights coarse.
HOST_HEIGHTS = (0.3, 8000.0)


def host_size(strokes, rng):
    """The ink scaled to a height drawn log-uniformly from HOST_HEIGHTS and,
    as screen hosts do, often rounded to whole units."""
    pts = np.concatenate(strokes)
    span = max(float(pts[:, 1].max() - pts[:, 1].min()), 1e-6)
    target = math.exp(rng.uniform(math.log(HOST_HEIGHTS[0]), math.log(HOST_HEIGHTS[1])))
    k = np.float32(target / span)
    out = [s * k for s in strokes]
    if target >= 12 and rng.random() < 0.5:
        out = [np.round(s) for s in out]
    return out


def ink_text(strokes):
    """The worker's ink notation, coordinates shifted to be non-negative,
    with decimals enough for about four digits of the ink's height (two at
    least; never exponent notation, which the worker does not read)."""
    pts = np.concatenate(strokes)
    mn = pts.min(axis=0)
    span = float(pts[:, 1].max() - mn[1])
    dec = min(8, max(2, 4 - int(math.floor(math.log10(max(span, 1e-6))))))
    fmt = '[%.{0}f,%.{0}f]'.format(dec)
    parts = []
    for s in strokes:
        q = s - mn
        parts.append('[' + ','.join(fmt % (x, y) for x, y in q) + ']')
    return '[' + ','.join(parts) + ']'


class Features:
    """The worker's path-signature image through libzorvi_htrfeat.so."""

    def __init__(self, lib_path):
        self.lib = ctypes.CDLL(lib_path)
        self.lib.zorvi_htr_features.restype = ctypes.c_int
        self.lib.zorvi_htr_features.argtypes = [
            ctypes.c_char_p, ctypes.POINTER(ctypes.c_float),
            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.buf = np.zeros((CHANNELS, HEIGHT, WIDTH), np.float32)

    def image(self, ink):
        """(image (7, 64, used) float32 copy, used): columns from `used` on are
        zero in the full image."""
        e = self.lib.zorvi_htr_features(
            ink.encode('ascii'), self.buf.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
            WIDTH, HEIGHT, ORDER, DELTA)
        if e < 0:
            raise RuntimeError('feature call failed')
        used = max(e - 1, 1)
        return self.buf[:, :, :used].copy(), used


def find_library():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    for d in ('build-htrtrain', 'build', 'build-release'):
        p = os.path.join(root, d, 'lib', 'libzorvi_htrfeat.so')
        if os.path.exists(p):
            return p
    raise FileNotFoundError('libzorvi_htrfeat.so not built (cmake --build <dir> --target zorvi_htrfeat)')


class Sampler:
    """Training items in fixed proportions: real lines, synthetic lines of
    one writer's words, synthetic lines of words of different writers
    (each writer's words brought to one size), and single words."""

    def __init__(self, train, rng, p_line=0.30, p_joined=0.20, p_mixed=0.20):
        self.rng = rng
        self.lines = [s for s in train if s['kind'] == 'line']
        self.words = [s for s in train if s['kind'] == 'word']
        by_file = {}
        for s in self.words:
            by_file.setdefault(s['file'], []).append(s)
        self.files = [v for v in by_file.values() if len(v) >= 2]
        # a writer's usual word height: mixed lines scale each word by it.
        # Flat words (a dash, a dot: no height at all) do not count; a file
        # of nothing else has no size, and its words keep theirs.
        self.size = {}
        for f, v in by_file.items():
            hs = [h for h in (core_height(s['strokes']) for s in v) if h > FLAT_HEIGHT]
            if hs:
                self.size[f] = float(np.median(hs))
        self.p_line = p_line if self.lines else 0.0
        self.p_joined = p_joined
        self.p_mixed = p_mixed

    def item(self, space_class):
        """(strokes, classes, label, kind)"""
        r = self.rng.random()
        if r < self.p_line:
            s = self.rng.choice(self.lines)
            return s['strokes'], s['classes'], s['label'], 'line'
        if r < self.p_line + self.p_joined + self.p_mixed:
            if r < self.p_line + self.p_joined:
                f = self.rng.choice(self.files)
                words = self.rng.sample(f, self.rng.randint(2, min(8, len(f))))
                scales = None
                kind = 'joined'
            else:
                words = [self.rng.choice(self.words) for _ in range(self.rng.randint(2, 8))]
                ref = self.size.get(words[0]['file'])
                scales = [self.rng.uniform(0.9, 1.1) *
                          (ref / self.size[w['file']] if ref and w['file'] in self.size else 1.0)
                          for w in words]
                kind = 'mixed'
            strokes, label, classes = join_words(words, self.rng, scales)
            classes = [space_class if c is None else c for c in classes]
            return strokes, classes, label, kind
        s = self.rng.choice(self.words)
        return s['strokes'], s['classes'], s['label'], 'word'


def fits(classes, used):
    """CTC needs a frame per label and one between repeats; keep samples
    whose ink spans that many frames of 8 columns."""
    need = len(classes) + sum(1 for a, b in zip(classes, classes[1:]) if a == b)
    return need <= max(used // 8, 1) and need <= 240


def rows_to_line(strokes):
    """Ink wrapped onto several rows (a line written on a small pad) as one
    line: a new row starts with a stroke that begins well left of the ink
    written so far (by more than 30 % of the ink's width) and below the
    current row (by more than half the median stroke height); delayed dots
    and crossings go back left but not down. Every stroke then joins the
    row whose centre is nearest its own, and each row is moved right of
    the one before it, a word gap apart, onto the first row's centre.
    Returns (strokes, rows)."""
    pts = np.concatenate(strokes)
    width = float(pts[:, 0].max() - pts[:, 0].min())
    tall = max(float(np.median([s[:, 1].max() - s[:, 1].min() for s in strokes])), 1e-6)
    mids = [float(np.median(s[:, 1])) for s in strokes]
    starts = [0]
    right = float(strokes[0][:, 0].max())
    row_mid = mids[0]
    for k in range(1, len(strokes)):
        s = strokes[k]
        if s[0, 0] < right - 0.3 * width and mids[k] > row_mid + 0.5 * tall:
            starts.append(k)
            right = float(s[:, 0].max())
            row_mid = mids[k]
        else:
            right = max(right, float(s[:, 0].max()))
            row_mid = float(np.median(mids[starts[-1]:k + 1]))
    if len(starts) == 1:
        return strokes, 1
    bounds = starts + [len(strokes)]
    centres = [float(np.median(mids[a:b])) for a, b in zip(bounds, bounds[1:])]
    rows = [[] for _ in centres]
    for s, m in zip(strokes, mids):
        rows[int(np.argmin([abs(m - c) for c in centres]))].append(s)
    out = []
    x = None
    for row, c in zip(rows, centres):
        if not row:
            continue
        p = np.concatenate(row)
        shift = np.array([0.0 if x is None else x - float(p[:, 0].min()), centres[0] - c], np.float32)
        out.extend(s + shift for s in row)
        x = float(p[:, 0].max()) + shift[0] + tall
    return out, len(centres)
