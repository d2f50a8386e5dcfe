#!/usr/bin/python3
"""Checks the training mirror against the full computation and against the
inference layer:

1. the inked-columns path of the convolutions equals the full-width one;
2. the exported network, run by the inference layer (htr_run), gives the
   same output probabilities as PyTorch on validation images (largest
   difference must stay within --tol).

    /usr/bin/python3 tools/htr_train/check.py [--weights W] [--images N]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import export  # noqa: E402
import model  # noqa: E402
import train  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--weights', default=train.WEIGHTS)
    ap.add_argument('--images', type=int, default=3)
    ap.add_argument('--tol', type=float, default=1e-4)
    ap.add_argument('--state-dir', default='/work/data/htr_state')
    ap.add_argument('--unipen', default='/work/data/unipen-text')
    ap.add_argument('--record', action='store_true', help='add the result to progress.json')
    args = ap.parse_args()
    torch.set_num_threads(4)
    net = model.HtrNet()
    net.load_state_dict(torch.load(args.weights))
    net.eval()
    enc, _, valid = train.load_samples(args.unipen, os.path.join(args.state_dir, train.CORPUS_CACHE))
    lines = [s for s in valid if s['kind'] == 'line']
    pick = random.Random(7).sample(lines, args.images)
    feats = data.Features(data.find_library())
    imgs, useds = [], []
    for s in pick:
        img, used = feats.image(data.ink_text(s['strokes']))
        full = np.zeros((data.CHANNELS, data.HEIGHT, data.WIDTH), np.float32)
        full[:, :, :used] = img
        imgs.append(full)
        useds.append(used)
    x = torch.from_numpy(np.stack(imgs))
    with torch.no_grad():
        full = torch.softmax(net(x), 2).permute(1, 0, 2).numpy()
        inked = np.stack([torch.softmax(net(x[k:k + 1, :, :, :model.crop_width(u)], u), 2)[:, 0].numpy()
                          for k, u in enumerate(useds)])
    d_inked = float(np.abs(full - inked).max())
    print('inked columns vs full width: largest difference %.3g' % d_inked)

    bindir = export.find_bin()
    with tempfile.TemporaryDirectory() as tmp:
        js, pa = os.path.join(tmp, 'g.json'), os.path.join(tmp, 'p.params')
        export.export(net.state_dict(), js, pa, os.path.join(bindir, 'htr_graph'))
        inp, outp = os.path.join(tmp, 'in.f32'), os.path.join(tmp, 'out.f32')
        np.stack(imgs).astype('<f4').tofile(inp)
        subprocess.run([os.path.join(bindir, 'htr_run'), js, pa, inp, outp], check=True)
        ours = np.fromfile(outp, '<f4').reshape(full.shape)
    d_layer = float(np.abs(full - ours).max())
    texts = [(s['label'], enc.decode(train.greedy(torch.from_numpy(full[k]))))
             for k, s in enumerate(pick)]
    print('inference layer vs PyTorch: largest difference %.3g (tolerance %g)' % (d_layer, args.tol))
    for ref, hyp in texts:
        print('  %r -> %r' % (ref, hyp))
    if args.record:
        with open(train.PROGRESS) as f:
            progress = json.load(f)
        progress.setdefault('checks', []).append({
            'step': progress['step'], 'images': args.images,
            'inked_vs_full': d_inked, 'layer_vs_torch': d_layer})
        train.atomic_save(progress, train.PROGRESS, json_text=True)
    ok = d_layer <= args.tol and d_inked <= args.tol
    print('ok' if ok else 'FAILED')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
