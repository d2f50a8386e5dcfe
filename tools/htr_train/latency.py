#!/usr/bin/python3
"""Per-line latency of the zorvihtr worker as a host sees it: one request
at a time on the running worker (after a first request that is not
timed), from writing the request to reading its answer line.

    /usr/bin/python3 tools/htr_train/latency.py BUILD/bin/zorvihtr [--rounds 5]
"""
import argparse
import json
import os
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'tests', 'text', 'data',
                       'validation_lines.jsonl')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('worker')
    ap.add_argument('--rounds', type=int, default=5)
    args = ap.parse_args()
    with open(FIXTURE) as f:
        inks = [json.loads(line)['ink'] for line in f if line.strip()]
    p = subprocess.Popen([args.worker], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(ink):
        p.stdin.write(json.dumps({'input': ink}) + '\n')
        p.stdin.flush()
        return p.stdout.readline()

    ask(inks[0])
    times = []
    for _ in range(args.rounds):
        for ink in inks:
            t = time.perf_counter()
            answer = ask(ink)
            times.append(time.perf_counter() - t)
            assert '"ok"' in answer, answer
    p.stdin.write('{"exit": ""}\n')
    p.stdin.close()
    p.wait()
    times.sort()
    print('lines %d  median %.3f s  max %.3f s  (load average %.1f)' % (
        len(times), statistics.median(times), times[-1], os.getloadavg()[0]))


if __name__ == '__main__':
    main()
