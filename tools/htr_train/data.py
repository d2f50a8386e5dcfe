"""Training samples: cleaned ink and labels, the contributor split, synthetic
lines of joined words, and images through the worker's own feature code."""
import ctypes
import os
import random

import numpy as np

WIDTH, HEIGHT, ORDER, DELTA = 2007, 64, 2, 5
CHANNELS = 7

# Contributors kept out of training (validation); none of them shares writers
# with the training contributors.
VALIDATION = ('aga', 'art', 'ced')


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
        out.append({'contributor': s['contributor'], 'file': s['file'],
                    'label': label, 'classes': classes, 'strokes': strokes,
                    'kind': 'line' if ' ' in label else 'word'})
    return out


def split(samples):
    train = [s for s in samples if s['contributor'] not in VALIDATION]
    valid = [s for s in samples if s['contributor'] in VALIDATION]
    return train, valid


def _core(strokes):
    pts = np.concatenate(strokes)
    lo = np.percentile(pts, 10, axis=0)
    hi = np.percentile(pts, 90, axis=0)
    return pts, lo, hi


def join_words(words, rng):
    """One synthetic line from word samples of one writer: words side by
    side, centred on their median heights, with gaps of about a letter or
    more and some baseline drift."""
    cores = [_core(w['strokes']) for w in words]
    height = float(np.median([max(hi[1] - lo[1], 1.0) for _, lo, hi in cores]))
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


def augment(strokes, rng):
    """Slant, width scale, slight rotation and point thinning."""
    shear = rng.uniform(-0.25, 0.25)
    sx = rng.uniform(0.8, 1.2)
    ang = rng.uniform(-0.04, 0.04)
    ca, sa = np.cos(ang), np.sin(ang)
    m = np.array([[sx, shear], [0.0, 1.0]], np.float32) @ np.array([[ca, -sa], [sa, ca]], np.float32)
    thin = rng.random() < 0.3
    out = []
    for s in strokes:
        p = s @ m.T
        if thin and len(p) > 4:
            p = np.concatenate([p[:-1:2], p[-1:]])
        out.append(p)
    return out


def ink_text(strokes):
    """The worker's ink notation, coordinates shifted to be non-negative."""
    pts = np.concatenate(strokes)
    mn = pts.min(axis=0)
    parts = []
    for s in strokes:
        q = s - mn
        parts.append('[' + ','.join('[%.2f,%.2f]' % (x, y) for x, y in q) + ']')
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
    """Training items: real lines, synthetic lines of one writer's words, and
    single words, in fixed proportions."""

    def __init__(self, train, rng, p_line=0.35, p_joined=0.40):
        self.rng = rng
        self.lines = [s for s in train if s['kind'] == 'line']
        self.words = [s for s in train if s['kind'] == 'word']
        by_file = {}
        for s in self.words:
            by_file.setdefault(s['file'], []).append(s)
        self.files = [v for v in by_file.values() if len(v) >= 2]
        self.p_line = p_line if self.lines else 0.0
        self.p_joined = p_joined

    def item(self, space_class):
        """(strokes, classes, label, kind)"""
        r = self.rng.random()
        if r < self.p_line:
            s = self.rng.choice(self.lines)
            return s['strokes'], s['classes'], s['label'], 'line'
        if r < self.p_line + self.p_joined:
            f = self.rng.choice(self.files)
            k = self.rng.randint(2, min(8, len(f)))
            words = self.rng.sample(f, k)
            strokes, label, classes = join_words(words, self.rng)
            classes = [space_class if c is None else c for c in classes]
            return strokes, classes, label, 'joined'
        s = self.rng.choice(self.words)
        return s['strokes'], s['classes'], s['label'], 'word'


def fits(classes, used):
    """CTC needs a frame per label and one between repeats; keep samples
    whose ink spans that many frames of 8 columns."""
    need = len(classes) + sum(1 for a, b in zip(classes, classes[1:]) if a == b)
    return need <= max(used // 8, 1) and need <= 240
