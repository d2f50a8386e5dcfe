#!/usr/bin/python3
"""Writes validation lines (contributors never trained on) as test requests:
one JSON object per line, {"ink": <the worker's ink text>, "text": <truth>}.

    /usr/bin/python3 tools/htr_train/fixture.py --out tests/text/data/validation_lines.jsonl [--count 3]
"""
import argparse
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import train  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--count', type=int, default=3)
    ap.add_argument('--seed', type=int, default=5)
    ap.add_argument('--state-dir', default='/work/data/htr_state')
    ap.add_argument('--unipen', default='/work/data/unipen-text')
    args = ap.parse_args()
    _, _, valid = train.load_samples(args.unipen, os.path.join(args.state_dir, train.CORPUS_CACHE))
    lines = [s for s in valid if s['kind'] == 'line' and 15 <= len(s['label']) <= 35]
    pick = random.Random(args.seed).sample(lines, args.count)
    with open(args.out, 'w') as f:
        for s in pick:
            f.write(json.dumps({'ink': data.ink_text(s['strokes']), 'text': s['label']}) + '\n')


if __name__ == '__main__':
    main()
