#!/usr/bin/python3
"""Trains the text-line network in one resumable chunk.

    /usr/bin/python3 tools/htr_train/train.py --hours 1.9 [--workers 8]

Data-parallel over worker processes of one thread each (the recurrence is
many small steps; one thread per process keeps them busy). Compute spent is
the workers' summed processor time. Resumes from
checkpoint/htr_weights.pt (weights only) and, when it matches, the optimizer
state kept outside the repository (--state-dir). Writes the weights and
checkpoint/progress.json (loss curve, compute spent, validation figures)
every --save-minutes and at the end of the chunk; with --average-after, the
running mean of the weights goes to the state directory with each save too
(--finish-average turns it into htr_weights_avg.pt after a killed chunk).
A chunk ends early, saving, when a worker's resident size passes
--max-worker-gb.
"""
import argparse
import json
import math
import os

# Small products dominate the recurrence: OpenBLAS's own thread pool only
# slows them down (set before numpy/torch load it).
os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')
# The convolutions see a new batch width at almost every step; the oneDNN
# cache keeps primitives per shape (1024 by default). Keep few of them.
os.environ.setdefault('ONEDNN_PRIMITIVE_CACHE_CAPACITY', '16')

import ctypes  # noqa: E402
import gc  # noqa: E402
import pickle  # noqa: E402
import random  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np
import torch
import torch.distributed as dist
import torch.multiprocessing as mp
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data  # noqa: E402
import model  # noqa: E402
import unipen  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
CKPT_DIR = os.path.join(HERE, 'checkpoint')
WEIGHTS = os.path.join(CKPT_DIR, 'htr_weights.pt')
PROGRESS = os.path.join(CKPT_DIR, 'progress.json')


def set_checkpoint_dir(path):
    global CKPT_DIR, WEIGHTS, PROGRESS
    CKPT_DIR = path
    WEIGHTS = os.path.join(path, 'htr_weights.pt')
    PROGRESS = os.path.join(path, 'progress.json')


def running_avg_path(args):
    return os.path.join(args.state_dir, 'htr_weights_avg_running.pt')


DICT = os.path.join(ROOT, 'text', 'resources', 'htrmodel_dict.txt')
# parsed corpus, kept outside the repository; the name changes with the reader
CORPUS_CACHE = 'corpus-v3.pkl'


def load_samples(unipen_root, cache):
    if os.path.exists(cache):
        with open(cache, 'rb') as f:
            corpus = pickle.load(f)
    else:
        corpus, stats = unipen.load_corpus(unipen_root)
        print('corpus', len(corpus), stats, flush=True)
        with open(cache + '.tmp', 'wb') as f:
            pickle.dump(corpus, f, protocol=4)
        os.replace(cache + '.tmp', cache)
    enc = data.Encoder(data.load_labels(DICT))
    samples = data.prepare(corpus, enc)
    del corpus
    data.pack(samples)
    train, valid = data.split(samples)
    return enc, train, valid


def read_progress():
    if os.path.exists(PROGRESS):
        with open(PROGRESS) as f:
            return json.load(f)
    return {'step': 0, 'samples': 0, 'core_hours': 0.0, 'chunks': [], 'loss_curve': [],
            'validation': []}


def atomic_save(obj, path, json_text=False):
    tmp = path + '.tmp'
    if json_text:
        with open(tmp, 'w') as f:
            json.dump(obj, f, indent=1)
            f.write('\n')
    else:
        torch.save(obj, tmp)
    os.replace(tmp, path)


def render(items, feats):
    """items: list of (strokes, classes) -> list of (image, used, classes)."""
    out = []
    for strokes, classes in items:
        img, used = feats.image(data.ink_text(strokes))
        out.append((img, used, classes))
    return out


def make_batch(rendered):
    """Image batch cropped to the columns the convolutions read, the batch's
    used width, each item's used width, targets."""
    imgs = [r[0] for r in rendered]
    useds = [r[1] for r in rendered]
    targets = [r[2] for r in rendered]
    used = max(useds)
    wc = model.crop_width(used)
    batch = np.zeros((len(imgs), data.CHANNELS, data.HEIGHT, wc), np.float32)
    for k, img in enumerate(imgs):
        w = min(img.shape[2], wc)
        batch[k, :, :, :w] = img[:, :, :w]
    return torch.from_numpy(batch), used, useds, targets


def draw_items(sampler, rng, n, space, feats):
    """n rendered training items whose label fits their ink."""
    out = []
    while len(out) < n:
        strokes, classes, label, kind = sampler.item(space)
        strokes = data.augment(strokes, rng)
        img, used = feats.image(data.ink_text(strokes))
        if data.fits(classes, used):
            out.append((img, used, classes))
    return out


def greedy(probs_row_major, blank=0):
    """Best path as the worker decodes it: first largest positive value per
    frame, repeats collapsed, blanks dropped."""
    best = probs_row_major.argmax(1).tolist()
    out, prev = [], -1
    for k in best:
        if k != prev and k != blank:
            out.append(k)
        prev = k
    return out


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i] + [0] * len(b)
        for j, y in enumerate(b, 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y))
        prev = cur
    return prev[-1]


BUCKETS = ((1, 10), (11, 20), (21, 40), (41, 10000))


def fold(text):
    """Case and punctuation folded: lower case, letters, digits and single
    spaces only."""
    return ' '.join(''.join(ch if ch.isalnum() else ' ' for ch in text.lower()).split())


def transcribe(net, items, feats, enc, batch=8):
    """Best-path readings of the items' ink."""
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(items), batch):
            part = items[i:i + batch]
            x, used, _, _ = make_batch(render([(s['strokes'], s['classes']) for s in part], feats))
            probs = F.softmax(net(x, used), 2)
            out.extend(enc.decode(greedy(probs[:, k])) for k in range(len(part)))
    net.train()
    return out


def tally(items, hyps, folded=False):
    """Counts per (kind, bucket): char errors, chars, word errors, words, items.
    Buckets by the label's length; `folded` compares the folded texts."""
    counts = torch.zeros(2, len(BUCKETS), 5, dtype=torch.float64)
    for s, hyp in zip(items, hyps):
        ref = s['label']
        kind = 0 if s['kind'] == 'line' else 1
        bucket = next(j for j, (lo, hi) in enumerate(BUCKETS) if lo <= len(ref) <= hi)
        if folded:
            hyp, ref = fold(hyp), fold(ref)
        c = counts[kind, bucket]
        c[0] += edit_distance(list(hyp), list(ref))
        c[1] += len(ref)
        c[2] += edit_distance(hyp.split(), ref.split())
        c[3] += len(ref.split())
        c[4] += 1
    return counts


def evaluate(net, valid, feats, enc, rank, world, batch=8):
    """tally() of this rank's share of the items, summed over the ranks."""
    mine = valid[rank::world]
    counts = tally(mine, transcribe(net, mine, feats, enc, batch))
    if world > 1:
        dist.all_reduce(counts)
    return counts


def summarise(counts):
    out = {}
    for kind, name in enumerate(('lines', 'words')):
        rows = {}
        tot = counts[kind].sum(0)
        for j, (lo, hi) in enumerate(BUCKETS):
            c = counts[kind, j]
            if c[4] > 0:
                rows['%d-%s' % (lo, hi if hi < 10000 else '')] = {
                    'n': int(c[4]), 'cer': round(float(c[0] / c[1]), 4),
                    'wer': round(float(c[2] / c[3]), 4)}
        if tot[4] > 0:
            rows['all'] = {'n': int(tot[4]), 'cer': round(float(tot[0] / tot[1]), 4),
                           'wer': round(float(tot[2] / tot[3]), 4)}
        out[name] = rows
    return out


PAGE = os.sysconf('SC_PAGE_SIZE')


def resident_gb():
    """This process's resident size in GB."""
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * PAGE / 2 ** 30


def save_average(avg, n, args, sampler, rng, space, feats):
    """Writes the averaged weights to the state directory, with the batch
    normalisation statistics measured again on training batches (averaged
    weights do not fit the averaged statistics)."""
    net = model.HtrNet(dropout=0.0)
    net.load_state_dict({k: v.float() for k, v in avg.items()})
    net.train()
    for bn in net.bns:
        bn.running_mean.zero_()
        bn.running_var.fill_(1.0)
    with torch.no_grad():
        for k in range(args.bn_batches):
            for bn in net.bns:
                bn.momentum = 1.0 / (k + 1)  # cumulative mean over the batches
            x, used, _, _ = make_batch(draw_items(sampler, rng, args.batch, space, feats))
            net(x, used)
    for bn in net.bns:
        bn.momentum = 0.01
    path = os.path.join(args.state_dir, 'htr_weights_avg.pt')
    atomic_save({k: v.detach().clone().float() for k, v in net.state_dict().items()}, path)
    print('averaged %d weight sets -> %s' % (n, path), flush=True)


def add_to_mean(avg, state, n):
    """The running mean of weight sets with `state` as the n-th (from 1)."""
    with torch.no_grad():
        if avg is None:
            return {k: v.detach().clone().double() for k, v in state.items()}
        for k, v in state.items():
            avg[k] += (v.detach().double() - avg[k]) / n
    return avg


def finish_average(args, enc, train):
    if args.average_files:
        # the mean of whole weight files (runs from one start with other seeds)
        avg = None
        for n, path in enumerate(args.average_files, 1):
            w = torch.load(path)
            if avg is not None and w.keys() != avg.keys():
                sys.exit('%s: not the same network' % path)
            avg = add_to_mean(avg, w, n)
        print('mean of %d weight files' % n, flush=True)
    else:
        kept = torch.load(running_avg_path(args))
        avg, n = kept['avg'], kept['n']
        print('running mean of %d weight sets up to step %d' % (n, kept['step']), flush=True)
    torch.set_num_threads(args.threads)
    rng = random.Random(args.seed * 7919 + 17)
    np.random.seed(args.seed * 7919 + 17)
    save_average(avg, n, args, data.Sampler(train, rng), rng, enc.index[' '],
                 data.Features(args.lib))


def worker(rank, world, args, enc, train, valid, port):
    set_checkpoint_dir(args.checkpoint_dir)
    # batch widths vary from step to step: give the heap's free pages back
    # now and then (a fixed mmap threshold instead costs several times the
    # processor time in page faults)
    libc = ctypes.CDLL('libc.so.6')
    torch.set_num_threads(args.threads)
    if world > 1:
        dist.init_process_group('gloo', init_method='tcp://127.0.0.1:%d' % port,
                                rank=rank, world_size=world)
    progress = read_progress()
    chunk = len(progress['chunks'])
    torch.manual_seed(args.seed + 1000 * chunk)  # same initial weights on every rank
    net = model.HtrNet(dropout=args.dropout)
    if os.path.exists(WEIGHTS):
        net.load_state_dict(torch.load(WEIGHTS))
    net.convs.to(memory_format=torch.channels_last)
    ddp = torch.nn.parallel.DistributedDataParallel(net) if world > 1 else net
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    state_path = os.path.join(args.state_dir, 'optimizer_rank%d.pt' % rank)
    st = torch.load(state_path) if os.path.exists(state_path) else {}
    # every replica resumes its optimizer, or none does (they must stay equal)
    ok = torch.tensor([1.0 if st.get('step') == progress['step'] else 0.0])
    if world > 1:
        dist.all_reduce(ok, op=dist.ReduceOp.MIN)
    if ok[0] > 0:
        opt.load_state_dict(st['opt'])
    # a fresh optimizer on trained weights warms up again from this chunk's start
    warm_from = 0 if ok[0] > 0 else progress['step']
    anneal_from = progress['step'] if args.anneal_from < 0 else args.anneal_from
    rng = random.Random(args.seed * 7919 + 31 * chunk + rank)
    np.random.seed((args.seed * 7919 + 31 * chunk + rank) % (2 ** 31))
    torch.manual_seed(args.seed * 7919 + 31 * chunk + rank)
    sampler = data.Sampler(train, rng)
    feats = data.Features(args.lib)
    space = enc.index[' ']

    start = time.time()
    deadline = start + args.hours * 3600
    last_save = start
    step = progress['step']
    samples = progress['samples']
    core_hours0 = progress['core_hours']
    run_loss, run_n = 0.0, 0
    cpu0 = time.process_time()
    cpu_hours = 0.0  # all workers' processor time this chunk, summed at log steps

    def cpu_sum():
        t = torch.tensor([time.process_time() - cpu0], dtype=torch.float64)
        if world > 1:
            dist.all_reduce(t)
        return float(t) / 3600

    log = open(os.path.join(args.state_dir, 'train.log'), 'a') if rank == 0 else None
    # running mean of the weights over the chunk's last share (rank 0 only:
    # the replicas hold the same weights)
    avg, avg_n = None, 0

    def save():
        progress['step'] = step
        progress['samples'] = samples
        progress['core_hours'] = round(core_hours0 + cpu_hours, 3)
        torch.save({'step': step, 'opt': opt.state_dict()}, state_path)
        if rank == 0:
            atomic_save({k: v.detach().clone().float() for k, v in net.state_dict().items()}, WEIGHTS)
            atomic_save(progress, PROGRESS, json_text=True)
            if avg is not None:
                # a chunk that is killed keeps its running mean up to here
                atomic_save({'step': step, 'n': avg_n, 'avg': avg}, running_avg_path(args))

    flags = torch.zeros(4)
    rss = resident_gb()
    peak = rss
    while True:
        # every rank stops and saves at the same steps, and takes the same
        # share of the chunk's time for the rate
        if step % 10 == 0:
            flags[0] = 1.0 if time.time() > deadline else 0.0
            flags[1] = 1.0 if time.time() - last_save > args.save_minutes * 60 else 0.0
            flags[2] = min(1.0, (time.time() - start) / (deadline - start))
            flags[3] = peak
            if world > 1:
                dist.all_reduce(flags, op=dist.ReduceOp.MAX)
            if flags[0] > 0:
                break
            if flags[3] > args.max_worker_gb:
                if rank == 0:
                    print('a worker holds %.1f GB (limit %.1f) at step %d: ending the chunk' % (
                        float(flags[3]), args.max_worker_gb, step), flush=True)
                break
            if flags[1] > 0:
                save()
                last_save = time.time()
            if rank == 0 and args.average_after > 0 and flags[2] >= args.average_after:
                avg_n += 1
                avg = add_to_mean(avg, net.state_dict(), avg_n)
        warm = min(1.0, (step - warm_from + 1) / args.warmup)
        lr = args.lr * warm * 0.5 ** (samples / args.half_life)
        if args.anneal_steps > 0 or args.anneal_time:
            # cosine from the rate down to anneal_floor of it over anneal_steps
            # steps, or over the chunk's hours
            if args.anneal_time:
                t = float(flags[2])
            else:
                t = min(1.0, max(0, step - anneal_from) / args.anneal_steps)
            lr *= args.anneal_floor + (1 - args.anneal_floor) * 0.5 * (1 + math.cos(math.pi * t))
        for g in opt.param_groups:
            g['lr'] = lr
        x, used, useds, targets = make_batch(draw_items(sampler, rng, args.batch, space, feats))
        logits = ddp(x, used)
        logp = F.log_softmax(logits, 2)
        tgt = torch.tensor([c for t in targets for c in t], dtype=torch.long)
        tl = torch.tensor([len(t) for t in targets], dtype=torch.long)
        il = torch.full((len(targets),), logits.shape[0], dtype=torch.long)
        per = F.ctc_loss(logp, tgt, il, tl, blank=0, reduction='none', zero_infinity=True)
        loss = (per / tl.clamp(min=1)).mean()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), args.clip)
        opt.step()
        step += 1
        now = resident_gb()
        if now > rss + 1.0:
            # one step that takes a gigabyte: say which batch it was
            print('rank %d step %d: resident %.1f -> %.1f GB, batch %s used %d' % (
                rank, step, rss, now, tuple(x.shape), used), flush=True)
        rss = now
        peak = max(peak, now)
        samples += args.batch * world
        if step % 50 == 0:
            libc.malloc_trim(0)
        run_loss += float(loss)
        run_n += 1
        if step % args.log_every == 0:
            lt = torch.tensor([run_loss / run_n])
            top = torch.tensor([peak])
            if world > 1:
                dist.all_reduce(lt)
                lt /= world
                dist.all_reduce(top, op=dist.ReduceOp.MAX)
            cpu_hours = cpu_sum()
            if rank == 0:
                hrs = core_hours0 + cpu_hours
                progress['loss_curve'].append([step, samples, round(float(lt), 4), round(hrs, 3)])
                msg = 'step %d samples %d loss %.4f lr %.2e core_h %.2f max_gb %.2f %s' % (
                    step, samples, float(lt), lr, hrs, float(top), time.strftime('%H:%M:%S'))
                print(msg, flush=True)
                log.write(msg + '\n')
                log.flush()
            run_loss, run_n = 0.0, 0
    if rank == 0 and avg is not None:
        save_average(avg, avg_n, args, sampler, rng, space, feats)
    cpu_hours = cpu_sum()
    save()
    if args.eval_lines > 0 or args.eval_words > 0:
        vrng = random.Random(12345)
        lines = [s for s in valid if s['kind'] == 'line']
        words = [s for s in valid if s['kind'] == 'word']
        vsel = vrng.sample(lines, min(args.eval_lines, len(lines))) + \
            vrng.sample(words, min(args.eval_words, len(words)))
        counts = evaluate(net, vsel, feats, enc, rank, world)
        if rank == 0:
            res = summarise(counts)
            progress['validation'].append({'step': step, 'samples': samples, **res})
            print(json.dumps(res), flush=True)
    cpu_hours = cpu_sum()
    if rank == 0:
        progress['chunks'].append({'end_step': step, 'hours': round((time.time() - start) / 3600, 3),
                                   'cpu_hours': round(cpu_hours, 3),
                                   'workers': world, 'threads': args.threads,
                                   'ended': time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())})
        progress['core_hours'] = round(core_hours0 + cpu_hours, 3)
        atomic_save(progress, PROGRESS, json_text=True)
    if world > 1:
        dist.barrier()
        dist.destroy_process_group()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--hours', type=float, default=1.9)
    ap.add_argument('--workers', type=int, default=8)
    ap.add_argument('--threads', type=int, default=1)
    ap.add_argument('--batch', type=int, default=8, help='per worker')
    ap.add_argument('--lr', type=float, default=1e-3)
    ap.add_argument('--warmup', type=int, default=300)
    ap.add_argument('--half-life', type=float, default=1.5e6, help='samples per halving of the rate')
    ap.add_argument('--anneal-steps', type=int, default=0,
                    help='lower the rate along a cosine over this many steps of the chunk')
    ap.add_argument('--anneal-from', type=int, default=-1,
                    help='step the cosine starts at (default: this chunk\'s first step)')
    ap.add_argument('--anneal-time', action='store_true',
                    help='lower the rate along a cosine over the chunk\'s hours (however many steps they hold)')
    ap.add_argument('--anneal-floor', type=float, default=0.05, help='share of the rate left after annealing')
    ap.add_argument('--dropout', type=float, default=0.2)
    ap.add_argument('--average-after', type=float, default=0.0,
                    help='from this share of the chunk\'s hours on, average the weights every 10 steps '
                    '(written to the state directory as htr_weights_avg.pt)')
    ap.add_argument('--finish-average', action='store_true',
                    help='only write htr_weights_avg.pt from the running mean that the last '
                    'periodic save of a chunk kept (after a chunk was killed)')
    ap.add_argument('--average-files', nargs='+', default=None, metavar='WEIGHTS',
                    help='write htr_weights_avg.pt as the mean of these weight files (runs from '
                    'the same start with other seeds), with its normalisation measured again')
    ap.add_argument('--max-worker-gb', type=float, default=8.0,
                    help='end the chunk (saving everything) when a worker holds more than this')
    ap.add_argument('--bn-batches', type=int, default=150,
                    help='training batches that measure the averaged weights\' normalisation statistics')
    ap.add_argument('--clip', type=float, default=5.0)
    ap.add_argument('--seed', type=int, default=13)
    ap.add_argument('--log-every', type=int, default=20)
    ap.add_argument('--save-minutes', type=float, default=15)
    ap.add_argument('--eval-lines', type=int, default=400)
    ap.add_argument('--eval-words', type=int, default=300)
    ap.add_argument('--unipen', default='/work/data/unipen-text')
    ap.add_argument('--state-dir', default='/work/data/htr_state')
    ap.add_argument('--lib', default=None)
    ap.add_argument('--checkpoint-dir', default=CKPT_DIR)
    args = ap.parse_args()
    if args.hours > 2.0:
        ap.error('a chunk is at most two hours')
    args.lib = args.lib or data.find_library()
    os.makedirs(args.state_dir, exist_ok=True)
    os.makedirs(args.checkpoint_dir, exist_ok=True)
    enc, train, valid = load_samples(args.unipen, os.path.join(args.state_dir, CORPUS_CACHE))
    print('train %d (lines %d) valid %d (lines %d)' % (
        len(train), sum(s['kind'] == 'line' for s in train),
        len(valid), sum(s['kind'] == 'line' for s in valid)), flush=True)
    port = 29500 + random.Random(os.getpid()).randint(0, 2000)
    # the corpus stays shared with the forked workers: their collector must
    # not write into every object header of it
    gc.collect()
    gc.freeze()
    if args.finish_average or args.average_files:
        finish_average(args, enc, train)
    elif args.workers == 1:
        worker(0, 1, args, enc, train, valid, port)
    else:
        mp.start_processes(worker, args=(args.workers, args, enc, train, valid, port),
                           nprocs=args.workers, start_method='fork')


if __name__ == '__main__':
    main()
