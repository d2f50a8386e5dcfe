#!/usr/bin/python3
"""Writes REPORT.md from checkpoint/progress.json: loss curve, compute spent,
validation figures. Everything in it is read from the training record."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGET_CORE_HOURS = 30 * 8


def curve_rows(curve, n=12):
    """About n evenly spaced points of the loss curve, the last one included."""
    if len(curve) <= n:
        return curve
    step = len(curve) / n
    rows = [curve[int(k * step)] for k in range(n)]
    if rows[-1] is not curve[-1]:
        rows.append(curve[-1])
    return rows


def render(progress, notes=''):
    out = ['# Text-line network: training record', '',
           'Written by `report.py` from `checkpoint/progress.json`.', '']
    if notes:
        out += [notes.strip(), '']
    out += ['## Compute', '',
            '- steps: %d, training samples drawn: %d' % (progress['step'], progress['samples']),
            '- processor time spent: %.2f core-hours of the %d budgeted (30 h on 8 cores)'
            % (progress['core_hours'], BUDGET_CORE_HOURS), '',
            '| chunk | ended | wall hours | workers | processor hours | end step |',
            '|---|---|---|---|---|---|']
    for k, c in enumerate(progress['chunks'], 1):
        out.append('| %d | %s | %.2f | %d | %s | %d |' % (
            k, c['ended'] + (', weights discarded' if c.get('discarded') else ''),
            c['hours'], c['workers'],
            '%.2f' % c['cpu_hours'] if 'cpu_hours' in c else 'n/a', c['end_step']))
    out += ['', '## Loss curve', '',
            'CTC loss per label character, mean over the last logging interval.', '',
            '| step | samples | loss |', '|---|---|---|']
    for step, samples, loss, _ in curve_rows(progress['loss_curve']):
        out.append('| %d | %d | %.3f |' % (step, samples, loss))
    out += ['', '## Checks', '']
    if not progress.get('checks'):
        out.append('No check recorded yet.')
    for c in progress.get('checks', []):
        out.append('- step %d, %d validation images: inked columns vs full width %.2g; '
                   'inference layer vs PyTorch %.2g (largest difference of output '
                   'probabilities)' % (c['step'], c['images'], c['inked_vs_full'],
                                       c['layer_vs_torch']))
    out += ['', '## Validation', '',
            'Contributors never trained on; best-path decoding as the worker decodes. '
            'CER and WER by label length in characters.', '']
    if not progress['validation']:
        out.append('No validation run yet.')
    for v in progress['validation']:
        out.append('After step %d (%d samples):' % (v['step'], v['samples']))
        out.append('')
        out.append('| set | length | items | CER | WER |')
        out.append('|---|---|---|---|---|')
        for name in ('lines', 'words'):
            for bucket, r in v.get(name, {}).items():
                out.append('| %s | %s | %d | %.1f %% | %.1f %% |' % (
                    name, bucket, r['n'], 100 * r['cer'], 100 * r['wer']))
        out.append('')
    final = progress.get('final')
    if final:
        out += ['## Final figures', '',
                'The shipped weights (step %d) on every validation line and word, on the '
                'second held-out set (%d items of %d writers that no checkpoint has trained '
                'on), and on the validation lines again at other ink heights a host may send '
                '(r: rounded to whole units); exact, and with case and punctuation folded. '
                'CER and WER by label length in characters (`evaluate.py --record`); a word '
                'read as two counts as two word errors, so WER can pass 100 %%.'
                % (final['step'], final.get('heldout_items', 0), final.get('heldout_writers', 0)), '',
                '| set | kind | length | items | CER | WER |', '|---|---|---|---|---|---|']
        for name, res in final['sets'].items():
            for kind in ('lines', 'words'):
                for bucket, r in res.get(kind, {}).items():
                    out.append('| %s | %s | %s | %d | %.1f %% | %.1f %% |' % (
                        name, kind, bucket, r['n'], 100 * r['cer'], 100 * r['wer']))
        out.append('')
    return '\n'.join(out).rstrip() + '\n'


def main():
    path = os.path.join(HERE, 'checkpoint', 'progress.json')
    with open(path) as f:
        progress = json.load(f)
    notes_path = os.path.join(HERE, 'report_notes.md')
    notes = open(notes_path).read() if os.path.exists(notes_path) else ''
    text = render(progress, notes)
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'REPORT.md')
    with open(out, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
