#!/usr/bin/python3
"""Measures a checkpoint on the held-out contributors: every validation line
and word (aga, art, ced), and the second held-out set (writers of the
contributor apb that appear nowhere else, lines the corpus reader leaves
out: unipen.load_heldout; written on a small pad, their rows joined into
one line: data.rows_to_line), by label length, exact and with case and
punctuation folded; optionally the validation lines again at other ink
heights a host may send (`--heights 1,30r`: the ink scaled to that height,
r rounded to whole units).

    /usr/bin/python3 tools/htr_train/evaluate.py [--weights W] [--record]
        [--lib L] [--answers OUT] [--against EARLIER]

--answers keeps every item's reading; --against compares the readings with
those of an earlier run (another library or weights): items whose reading
changed, by ink height, and their errors before and after.
"""
import argparse
import json
import multiprocessing as mp
import os
import sys

os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import model  # noqa: E402
import train  # noqa: E402
import unipen  # noqa: E402

_STATE = {}


def _read(items):
    """Readings of a share of the items."""
    torch.set_num_threads(1)
    return train.transcribe(_STATE['net'], items, _STATE['feats'], _STATE['enc'])


def ink_height(sample):
    pts = np.concatenate(sample['strokes'])
    return float(pts[:, 1].max() - pts[:, 1].min())


def at_height(sample, spec):
    """The sample's ink scaled to height `spec` ('30', or '30r' rounded)."""
    rounded = spec.endswith('r')
    target = float(spec.rstrip('r'))
    pts = np.concatenate(sample['strokes'])
    k = np.float32(target / max(float(pts[:, 1].max() - pts[:, 1].min()), 1e-6))
    strokes = [s * k for s in sample['strokes']]
    if rounded:
        strokes = [np.round(s) for s in strokes]
    return dict(sample, strokes=strokes)


def measure(items, workers):
    """(exact, folded) figures of the items, and their readings."""
    with mp.get_context('fork').Pool(workers) as pool:
        parts = pool.map(_read, [items[k::workers] for k in range(workers)])
    hyps = [None] * len(items)
    for k, part in enumerate(parts):
        hyps[k::workers] = part
    return (train.summarise(train.tally(items, hyps)), train.summarise(train.tally(items, hyps, True)),
            hyps)


def compare(items, hyps, earlier, low=64):
    """Items whose reading differs from the earlier one, split at an ink
    height of `low` units, with their character errors then and now."""
    out = {'items': len(items)}
    for name, keep in (('below %d units' % low, lambda h: h < low), ('from %d units' % low, lambda h: h >= low)):
        idx = [i for i, s in enumerate(items) if keep(ink_height(s))]
        changed = [i for i in idx if hyps[i] != earlier[i]]
        out[name] = {'items': len(idx), 'changed': len(changed),
                     'errors before': sum(train.edit_distance(earlier[i], items[i]['label']) for i in changed),
                     'errors after': sum(train.edit_distance(hyps[i], items[i]['label']) for i in changed)}
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--weights', default=train.WEIGHTS)
    ap.add_argument('--workers', type=int, default=4)
    ap.add_argument('--heights', default='', help='comma list of ink heights for the validation lines')
    ap.add_argument('--state-dir', default='/work/data/htr_state')
    ap.add_argument('--unipen', default='/work/data/unipen-text')
    ap.add_argument('--limit', type=int, default=0, help='first N items of each set (a quick look)')
    ap.add_argument('--record', action='store_true', help='keep the figures in progress.json ("final")')
    ap.add_argument('--step', type=int, default=-1, help='training step of --weights (default: the checkpoint\'s)')
    ap.add_argument('--lib', default=None, help='feature library (default: data.find_library())')
    ap.add_argument('--answers', default='', help='write every item\'s reading to this JSON file')
    ap.add_argument('--against', default='', help='count readings that differ from this --answers file')
    args = ap.parse_args()
    enc, _, valid = train.load_samples(args.unipen, os.path.join(args.state_dir, train.CORPUS_CACHE))
    raw = unipen.load_heldout(args.unipen)
    held = []
    for s in data.prepare(raw, enc):
        # written on a small pad: rows joined into one line; kept when the
        # joined ink shows no further row
        strokes, _ = data.rows_to_line(s['strokes'])
        if data.rows_to_line(strokes)[1] == 1:
            held.append(dict(s, strokes=strokes))
    net = model.HtrNet()
    net.load_state_dict(torch.load(args.weights))
    net.eval()
    _STATE.update(net=net, feats=data.Features(args.lib or data.find_library()), enc=enc)
    sets = {'validation': valid, 'heldout': held}
    lines = [s for s in valid if s['kind'] == 'line']
    for h in filter(None, args.heights.split(',')):
        sets['validation lines, ink height %s' % h] = [at_height(s, h) for s in lines]
    if args.limit:
        sets = {k: v[:args.limit] for k, v in sets.items()}
    earlier = {}
    if args.against:
        with open(args.against) as f:
            earlier = json.load(f)
    out, readings = {}, {}
    for name, items in sets.items():
        out[name], out[name + ', folded'], readings[name] = measure(items, args.workers)
        for key in (name, name + ', folded'):
            print(key, json.dumps(out[key]), flush=True)
        if name in earlier:
            print(name, 'changed readings', json.dumps(compare(items, readings[name], earlier[name])), flush=True)
    if args.answers:
        with open(args.answers, 'w') as f:
            json.dump(readings, f)
    if args.record:
        with open(train.PROGRESS) as f:
            progress = json.load(f)
        progress['final'] = {'step': progress['step'] if args.step < 0 else args.step,
                             'weights': os.path.basename(args.weights),
                             'heldout_writers': len({s['writer'] for s in raw}),
                             'heldout_items': len(held),
                             'sets': out}
        train.atomic_save(progress, train.PROGRESS, json_text=True)


if __name__ == '__main__':
    main()
