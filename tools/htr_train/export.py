#!/usr/bin/python3
"""Exports trained weights as the worker's graph JSON and parameter list.

    /usr/bin/python3 tools/htr_train/export.py --json OUT.json --params OUT.params
        [--weights checkpoint/htr_weights.pt] [--bin BUILD/bin]

The graph and the parameter list are written by the inference layer's own
htr_graph tool: this script hands it every parameter's float32 values in the
order `htr_graph --list` prints, after checking each name and shape.
"""
import argparse
import os
import subprocess
import sys
import tempfile

os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model  # noqa: E402

DIRS = ('forward', 'backward')


def named_arrays(state, layers=model.LAYERS, blocks=len(model.FILTERS)):
    """Parameter name (without arg:/aux:) -> float32 array, from a state dict
    of model.HtrNet."""
    out = {}

    def a(key):
        return state[key].detach().cpu().float().numpy()

    for i in range(blocks):
        out['conv%d_weight' % i] = a('convs.%d.weight' % i)
        out['conv%d_bias' % i] = a('convs.%d.bias' % i)
        out['bn%d_gamma' % i] = a('bns.%d.weight' % i)
        out['bn%d_beta' % i] = a('bns.%d.bias' % i)
        out['bn%d_moving_mean' % i] = a('bns.%d.running_mean' % i)
        out['bn%d_moving_var' % i] = a('bns.%d.running_var' % i)
    for k in range(layers):
        for d, name in enumerate(DIRS):
            p = '%s_l%d_' % (name, k)
            out[p + 'i2h_weight'] = a('lstms.%d.i2h_weight' % k)[d]
            out[p + 'i2h_bias'] = a('lstms.%d.i2h_bias' % k)[d]
            out[p + 'h2h_weight'] = a('lstms.%d.h2h_weight' % k)[d]
            for g in ('i', 'f', 'o'):
                out[p + 'peep_' + g] = a('lstms.%d.peep_%s' % (k, g))[d]
    out['pred_weight'] = a('pred.weight')
    out['pred_bias'] = a('pred.bias')
    return out


def param_list(tool, extra=()):
    """[(full name, shape)] in the order the graph tool writes them."""
    text = subprocess.run([tool, '--list', *extra], check=True, capture_output=True,
                          text=True).stdout
    out = []
    for line in text.splitlines():
        parts = line.split()
        if parts:
            out.append((parts[0], tuple(int(x) for x in parts[1:])))
    return out


def raw_values(arrays, specs):
    """The tool's raw input: every parameter's values in spec order."""
    chunks = []
    for full, shape in specs:
        name = full.split(':', 1)[1]
        if name not in arrays:
            raise KeyError('no value for %s' % full)
        v = np.ascontiguousarray(arrays[name], dtype='<f4')
        if v.size != int(np.prod(shape)):
            raise ValueError('%s: shape %s, expected %s' % (full, v.shape, shape))
        chunks.append(v.reshape(-1).tobytes())
    unused = set(arrays) - {full.split(':', 1)[1] for full, _ in specs}
    if unused:
        raise ValueError('values the graph does not read: %s' % sorted(unused))
    return b''.join(chunks)


def export(state, json_path, params_path, tool, extra=()):
    arrays = named_arrays(state, **({} if not extra else {}))
    specs = param_list(tool, extra)
    raw = raw_values(arrays, specs)
    with tempfile.NamedTemporaryFile(suffix='.f32', delete=False) as f:
        f.write(raw)
        raw_path = f.name
    try:
        subprocess.run([tool, '--json', json_path, '--params', params_path, '--arrays', raw_path,
                        *extra], check=True)
    finally:
        os.unlink(raw_path)


def find_bin():
    root = os.path.dirname(os.path.dirname(HERE))
    for d in ('build-htrtrain', 'build', 'build-release'):
        p = os.path.join(root, d, 'bin')
        if os.path.exists(os.path.join(p, 'htr_graph')):
            return p
    raise FileNotFoundError('htr_graph not built (cmake --build <dir> --target htr_graph htr_run)')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--weights', default=os.path.join(HERE, 'checkpoint', 'htr_weights.pt'))
    ap.add_argument('--json', required=True)
    ap.add_argument('--params', required=True)
    ap.add_argument('--bin', default=None)
    args = ap.parse_args()
    tool = os.path.join(args.bin or find_bin(), 'htr_graph')
    export(torch.load(args.weights), args.json, args.params, tool)


if __name__ == '__main__':
    main()
