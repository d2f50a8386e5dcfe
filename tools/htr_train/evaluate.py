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


def _counts(items):
    """Exact and folded counts of a share of the items."""
    torch.set_num_threads(1)
    hyps = train.transcribe(_STATE['net'], items, _STATE['feats'], _STATE['enc'])
    return np.stack([train.tally(items, hyps).numpy(), train.tally(items, hyps, True).numpy()])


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
    """(exact, folded) figures of the items."""
    with mp.get_context('fork').Pool(workers) as pool:
        parts = pool.map(_counts, [items[k::workers] for k in range(workers)])
    total = torch.from_numpy(np.sum(parts, 0))
    return train.summarise(total[0]), train.summarise(total[1])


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
    _STATE.update(net=net, feats=data.Features(data.find_library()), enc=enc)
    sets = {'validation': valid, 'heldout': held}
    lines = [s for s in valid if s['kind'] == 'line']
    for h in filter(None, args.heights.split(',')):
        sets['validation lines, ink height %s' % h] = [at_height(s, h) for s in lines]
    if args.limit:
        sets = {k: v[:args.limit] for k, v in sets.items()}
    out = {}
    for name, items in sets.items():
        out[name], out[name + ', folded'] = measure(items, args.workers)
        for key in (name, name + ', folded'):
            print(key, json.dumps(out[key]), flush=True)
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
