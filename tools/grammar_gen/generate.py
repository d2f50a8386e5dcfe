#!/usr/bin/env python3
"""Writes the two grammar texts of the math recognizer from the compact
description below: math/resources/grammar.txt and grammar_quorvinta.txt.

Probabilities of the main text come from counts.txt beside this file
(written by grammar_counts from the training writers' truth): a terminal
line has the geometric mean of its class's share among the classes of its
non-terminal and among all terminal classes, a rule the square root of
the share of its kind of structure among all structures (a kind the data
never shows counts as a tenth of the rarest one it shows; matrix rules,
which the data never shows, stay uniform over their non-terminal);
the rule that completes a two-step structure (the fraction over its
denominator, the sub-superscript over its subscript, ...) has probability 1.
The restricted text stays uniform over the rules of each non-terminal.

Usage: generate.py [--counts FILE] [--global-share A] [--unseen-factor F]
                   [--rule-power P] <output directory>
(--counts: another counts file, e.g. one without the held-out writers;
--global-share, --unseen-factor and --rule-power: see SETTINGS.)
"""
import os
import sys
from collections import OrderedDict

# ---------------------------------------------------------------- symbols

LOWER_GREEK = [("alpha", "3B1"), ("beta", "3B2"), ("gamma", "3B3"),
               ("delta", "3B4"), ("epsilon", "3B5"), ("zeta", "3B6"),
               ("eta", "3B7"), ("theta", "3B8"), ("kappa", "3BA"),
               ("lambda", "3BB"), ("mu", "3BC"), ("nu", "3BD"), ("xi", "3BE"),
               ("pi", "3C0"), ("rho", "3C1"), ("sigma", "3C3"), ("tau", "3C4"),
               ("phi", "3C6"), ("chi", "3C7"), ("psi", "3C8"),
               ("omega", "3C9")]
UPPER_GREEK = [("Gamma", "393"), ("Delta", "394"), ("Theta", "398"),
               ("Lambda", "39B"), ("Pi", "3A0"), ("Sigma", "3A3"),
               ("Phi", "3A6"), ("Psi", "3A8"), ("Omega", "3A9")]


def mo(t):
    return "<mo>%s</mo>" % t


def mi(t):
    return "<mi>%s</mi>" % t


def ent(code):
    return "&#x%s;" % code


# Terminal non-terminal -> list of (class, MathML fragment).
TERMINALS = OrderedDict()
TERMINALS["Digit"] = [(str(d), "<mn>%d</mn>" % d) for d in range(10)]
TERMINALS["LetterMin"] = [(c, mi(c)) for c in "abcdefghijklmnopqrstuvwxyz"]
TERMINALS["LetterCap"] = [(c, mi(c)) for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"]
TERMINALS["Greek"] = (
    [("\\" + n, mi(ent(c))) for n, c in LOWER_GREEK] +
    [("\\" + n, '<mi mathvariant="normal">%s</mi>' % ent(c))
     for n, c in UPPER_GREEK])
TERMINALS["Sym"] = [
    ("\\infty", mi(ent("221E"))), ("\\emptyset", mi(ent("2205"))),
    ("\\partial", mo(ent("2202"))), ("\\nabla", mo(ent("2207"))),
    ("\\exists", mo(ent("2203"))), ("\\forall", mo(ent("2200"))),
    ("\\triangle", mi(ent("25B3"))), ("\\prime", mo(ent("2032"))),
    ("degree", mo(ent("B0"))), ("percent", mo("%")),
    ("permille", mo(ent("2030"))), ("dollar", mi("$")),
    ("euro", mi(ent("20AC"))), ("pound", mi(ent("A3"))), ("hash", mi("#")),
    ("toppar", mo(ent("23DC"))), ("dots", mo("...")),
    ("\\ldots", mo(ent("2026"))), ("\\cdots", mo(ent("22EF")))] + [
    ("mathset" + c, '<mi mathvariant="double-struck">%s</mi>' % c)
    for c in "CINPQRZ"]
TERMINALS["Unit"] = [("cm", mi("cm")), ("dm", mi("dm")), ("mol", mi("mol"))]
TERMINALS["OpBin"] = [
    ("+", mo("+")), ("-", mo("-")), ("\\pm", mo(ent("B1"))),
    ("\\times", mo(ent("D7"))), ("\\div", mo(ent("F7"))),
    ("\\cdot", mo(ent("22C5"))), ("\\cap", mo(ent("2229"))),
    ("\\cup", mo(ent("222A"))), ("\\wedge", mo(ent("2227"))),
    ("\\vee", mo(ent("2228"))), ("dbar", mo("/")), ("hat", mo("^")),
    ("tilde", mo("~"))]
TERMINALS["Rel"] = [
    ("equal", mo("=")), ("\\lt", mo("&lt;")), ("\\gt", mo("&gt;")),
    ("\\leq", mo(ent("2264"))), ("\\geq", mo(ent("2265"))),
    ("\\neq", mo(ent("2260"))), ("\\approx", mo(ent("2248"))),
    ("\\equiv", mo(ent("2261"))), ("\\in", mo(ent("2208"))),
    ("\\subset", mo(ent("2282"))), ("\\subseteq", mo(ent("2286"))),
    ("\\supset", mo(ent("2283"))), ("\\supseteq", mo(ent("2287"))),
    ("\\Rightarrow", mo(ent("21D2"))), ("colon", mo(":"))]
TERMINALS["Arrow"] = [
    ("\\rightarrow", mo(ent("2192"))), ("\\leftarrow", mo(ent("2190"))),
    ("\\rightleftharpoons", mo(ent("21CC"))),
    ("\\rightleftarrows", mo(ent("21C4")))]
TERMINALS["Punct"] = [("comma", mo(",")), ("semicolon", mo(";")),
                      ("dot", mo("."))]
TERMINALS["Fact"] = [("!", mo("!"))]
TERMINALS["OpenPar"] = [("lpar", mo("(")), ("lbracket", mo("[")),
                        ("lbrace", mo("{"))]
TERMINALS["ClosePar"] = [("rpar", mo(")")), ("rbracket", mo("]")),
                         ("rbrace", mo("}"))]
TERMINALS["LBrace"] = [("lbrace", mo("{"))]
TERMINALS["Bar"] = [("|", mo("|"))]
TERMINALS["BigOp"] = [("\\sum", mo(ent("2211"))), ("\\prod", mo(ent("220F"))),
                      ("\\int", mo(ent("222B")))]
TERMINALS["Func"] = [("\\sin", mi("sin")), ("\\cos", mi("cos")),
                     ("\\tan", mi("tan")), ("\\log", mi("log"))]
TERMINALS["LimOp"] = [("\\lim", mo("lim"))]
TERMINALS["Sqrt"] = [("\\sqrt", mo(ent("221A")))]
TERMINALS["FracBar"] = [("-", mo("-")), ("\\frac", mo("-"))]

# --------------------------------------------------------------- main text

TERM_LIKE = ["Digit", "LetterMin", "LetterCap", "Greek", "Sym", "Unit",
             "TermSub", "TermSup", "TermSSE", "Frac", "Root", "LSupT",
             "LSubT", "LScript", "Matrix", "Piecewise"]
FUNC_LIKE = ["Func", "FuncP", "LimOp", "LimExp"]
BIG_LIKE = ["BigOp", "BigOpExp", "BigLow", "BigUp"]
REL_LIKE = ["Arrow", "ArrowX"]

ARG = ["Term", "_DYNAMIC_HYP_", "Digit", "LetterMin", "LetterCap", "Greek",
       "Sym", "Unit", "TermSub", "TermSup", "TermSSE", "Frac", "Root",
       "BigOpExp", "BigLow", "BigUp", "LSupT", "LSubT", "LScript", "Matrix",
       "Piecewise"]
BASE = ["Digit", "LetterMin", "LetterCap", "Greek", "Sym", "Unit", "Term"]
INDEX = ["Digit", "LetterMin", "LetterCap", "Term"]
CELL = ["Term", "_DYNAMIC_HYP_", "Digit", "LetterMin", "LetterCap", "Greek",
        "Sym", "TermSub", "TermSup", "Frac", "Root"]
LINE = ["Line", "Term", "_DYNAMIC_HYP_", "Digit", "LetterMin", "LetterCap",
        "Greek", "TermSub", "TermSup", "Frac", "Root", "Matrix", "Piecewise",
        "BigOpExp"]
LBASE = ["LetterCap", "LetterMin", "Greek"]
LARG = ["Digit", "LetterMin", "Term", "_DYNAMIC_HYP_"]
TEXT = ["Term", "_DYNAMIC_HYP_", "Digit", "LetterMin", "LetterCap", "Greek",
        "Sym", "TermSub", "TermSup"]
CHARGE_BASE = ["LetterCap", "LetterMin", "Term"]

NEWLINE = '<mspace linebreak=\\"newline\\"/>'
ROW = "<mrow>$1$2</mrow>"
H_ARGS = ("M", "A-rig-B", "AB")


class Text:
    def __init__(self):
        self.rules = []  # (block, type, S, A, B, template, merge, rel, io)

    def add(self, block, typ, s, a, b, tpl, merge, rel, io):
        self.rules.append((block, typ, s, a, b, tpl, merge, rel, io))


# Kinds of structure counted in the truth (grammar_counts); a rule of the
# main text takes its kind's share, a completing rule (None) probability 1.
KINDS = ["row", "sup", "sub", "subsup", "under", "over", "underover", "frac",
         "sqrt", "root", "matrix", "lsub", "lsup", "lines", "incomplete",
         "chemistry"]
COMPLETE = None
# Matrices join every pair of neighbouring cells with a rule of their own;
# while the data shows none, those rules keep the uniform share of their
# non-terminal so that a drawn matrix is still read as one.
UNIFORM_WHEN_UNSEEN = {"matrix"}


def rule_kind(rule):
    block, typ, s, a, b = rule[:5]
    if block == "Incomplete":
        return "incomplete"
    if block == "Chemistry":
        if typ == "Sup":
            return "sup"
        if typ == "H":
            return "row"
        return "chemistry"
    if block == "Multiline":
        return "lines"
    if block in ("Matrix", "PiecewiseFunction"):
        return COMPLETE if typ == "Hu" else "matrix"
    if block == "Fraction":
        return "frac" if s == "FracDen" else COMPLETE
    if block == "Radical":
        if s == "SqrtIdx":
            return "root"
        return "sqrt" if a == "Sqrt" else COMPLETE
    if block == "BigOperator":
        if typ == "V":
            return {"BigLow": "under", "BigUp": "over",
                    "BigSubX": "underover"}.get(s, COMPLETE)
        return {"BigLow": "sub", "BigUp": "sup",
                "BigSubS": "subsup"}.get(s, COMPLETE)
    if typ == "H":
        return "row"
    if typ in ("SSE", "LSSE"):
        return COMPLETE
    if typ == "Fa":
        return COMPLETE  # two stacked bars read as one symbol
    if s == "SubX":
        return "subsup"
    if typ == "Sup":
        return "sup"
    if typ == "Sub":
        return "sub"
    if typ == "V":
        return "under"
    if typ == "Lsup":
        return "lsup"
    if typ == "Lsub":
        return "lsub"
    raise ValueError("rule without a kind: %r" % (rule[:5],))


def read_counts(path):
    structures, symbols = {}, {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) != 3 or w[0].startswith("#"):
                continue
            (structures if w[0] == "structure" else symbols)[w[1]] = int(w[2])
    return structures, symbols


def main_rules():
    t = Text()
    inc = "Incomplete"
    # Incomplete expressions: stand in no category.
    for x in ARG:
        t.add(inc, "H", "Incomplete", "OpenPar", x, ROW, *H_ARGS)
        t.add(inc, "H", "Incomplete", x, "ClosePar", ROW, *H_ARGS)
        t.add(inc, "H", "Incomplete", x, "OpBin", ROW, *H_ARGS)
        t.add(inc, "H", "Incomplete", x, "Rel", ROW, *H_ARGS)
        t.add(inc, "Fa", "Incomplete", "FracBar", x,
              "<mfrac><mrow/>$2</mfrac>", "C", "A-bel-B", "AB")
        t.add(inc, "Fb", "Incomplete", x, "FracBar",
              "<mfrac>$1<mrow/></mfrac>", "C", "B-abo-A", "BB")
        t.add(inc, "H", "Incomplete", "Incomplete", x, ROW, *H_ARGS)
        t.add(inc, "H", "Incomplete", x, "Incomplete", ROW, *H_ARGS)
    t.add(inc, "H", "Incomplete", "Incomplete", "Incomplete", ROW, *H_ARGS)
    for x in LINE + ["Incomplete"]:
        for y in ["Incomplete", "MLincomplete"]:
            t.add(inc, "C", "MLincomplete", x, y,
                  "<mrow>$1%s$2</mrow>" % NEWLINE, "C", "A-bel-B", "AB")
    for y in LINE + ["Multiline"]:
        t.add(inc, "C", "MLincomplete", "Incomplete", y,
              "<mrow>$1%s$2</mrow>" % NEWLINE, "C", "A-bel-B", "AB")

    # Rows, scripts, functions: no category.
    t.add(None, "H", "_DYNAMIC_HYP_", "_DYNAMIC_HYP_", "_DYNAMIC_HYP_", ROW,
          *H_ARGS)
    t.add(None, "H", "LTRmerge", "LTRmerge", "LTRmerge", ROW, *H_ARGS)
    for b in BASE:
        for x in ARG:
            t.add(None, "Sup", "TermSup", b, x, "<msup>$1$2</msup>", "A",
                  "A-sup-B", "AB")
            t.add(None, "Sub", "TermSub", b, x, "<msub>$1$2</msub>", "A",
                  "A-sub-B", "AB")
            t.add(None, "Sub", "SubX", b, x, "$1$2", "A", "A-sub-B", "AB")
    t.add(None, "SSE", "TermSSE", "SubX", "TermSup",
          "<msubsup>$1$2</msubsup>", "C", "A-sup-B", "AB")
    for x in ARG:
        t.add(None, "Sup", "FuncP", "Func", x, "<msup>$1$2</msup>", "A",
              "A-sup-B", "AB")
        t.add(None, "Sub", "FuncP", "Func", x, "<msub>$1$2</msub>", "A",
              "A-sub-B", "AB")
        t.add(None, "V", "LimExp", "LimOp", x, "<munder>$1$2</munder>", "C",
              "A-bel-B", "AB")
    for b in LBASE:
        for x in LARG:
            t.add(None, "Lsup", "LSupT", b, x,
                  "<mmultiscripts>$1<mprescripts/><none/>$2</mmultiscripts>",
                  "C", "A-lsp-B", "AB")
            t.add(None, "Lsub", "LSubT", b, x,
                  "<mmultiscripts>$1<mprescripts/>$2<none/></mmultiscripts>",
                  "C", "A-lsp-B", "AB")
            t.add(None, "Lsub", "LSubX", b, x, "$1<mprescripts/>$2", "C",
                  "A-lsp-B", "AB")
    t.add(None, "LSSE", "LScript", "LSubX", "LSupT",
          "<mmultiscripts>$1$2</mmultiscripts>", "C", "A-lsp-B", "AB")
    # Two stacked bars are an equal sign.
    t.add(None, "Fa", "Rel", "FracBar", "FracBar", "equal", "C", "A-bel-B",
          "AA")

    blk = "Radical"
    for x in ARG:
        t.add(blk, "Ins", "Root", "Sqrt", x, "<msqrt>$2</msqrt>", "C",
              "A-ins-B", "AB")
    for x in INDEX:
        t.add(blk, "Lsup", "SqrtIdx", "Sqrt", x, "$2", "C", "A-lsp-B", "AB")
    for x in ARG:
        t.add(blk, "Ins", "Root", "SqrtIdx", x, "<mroot>$2$1</mroot>", "C",
              "A-ins-B", "AB")

    blk = "Fraction"
    for x in ARG:
        t.add(blk, "Fa", "FracDen", "FracBar", x, "$2", "C", "A-bel-B", "AB")
    for x in ARG:
        t.add(blk, "Fb", "Frac", x, "FracDen", "<mfrac>$1$2</mfrac>", "C",
              "B-abo-A", "BB")

    blk = "BigOperator"
    for x in ARG:
        t.add(blk, "V", "BigLow", "BigOp", x, "<munder>$1$2</munder>", "C",
              "A-bel-B", "AB")
        t.add(blk, "V", "BigUp", x, "BigOp", "<mover>$2$1</mover>", "C",
              "B-abo-A", "AB")
        t.add(blk, "V", "BigSubX", "BigOp", x, "$1$2", "C", "A-bel-B", "AB")
        t.add(blk, "V", "BigOpExp", x, "BigSubX", "<msubsup>$2$1</msubsup>",
              "C", "B-abo-A", "BB")
        t.add(blk, "Sub", "BigLow", "BigOp", x, "<msub>$1$2</msub>", "A",
              "A-sub-B", "AB")
        t.add(blk, "Sup", "BigUp", "BigOp", x, "<msup>$1$2</msup>", "A",
              "A-sup-B", "AB")
        t.add(blk, "Sub", "BigSubS", "BigOp", x, "$1$2", "A", "A-sub-B", "AB")
    t.add(blk, "SSE", "BigOpExp", "BigSubS", "BigUp",
          "<msubsup>$1$2</msubsup>", "C", "A-sup-B", "AB")

    blk = "Matrix"
    for x in CELL:
        for y in CELL:
            t.add(blk, "R", "MRow", x, y, "<mtd>$1</mtd><mtd>$2</mtd>", "C",
                  "A-cel-B", "AB")
        t.add(blk, "R", "MRow", "MRow", x, "$1<mtd>$2</mtd>", "C", "A-cel-B",
              "AB")
    t.add(blk, "C", "MatRows", "MRow", "MRow", "<mtr>$1</mtr><mtr>$2</mtr>",
          "C", "A-bel-B", "AB")
    t.add(blk, "C", "MatRows", "MatRows", "MRow", "$1<mtr>$2</mtr>", "C",
          "A-bel-B", "AB")
    for x in CELL:
        for y in CELL:
            t.add(blk, "C", "MatCol", x, y,
                  "<mtr><mtd>$1</mtd></mtr><mtr><mtd>$2</mtd></mtr>", "C",
                  "A-bel-B", "AB")
        t.add(blk, "C", "MatCol", "MatCol", x, "$1<mtr><mtd>$2</mtd></mtr>",
              "C", "A-bel-B", "AB")
    for fence in ["OpenPar", "Bar"]:
        for body in ["MatRows", "MatCol"]:
            t.add(blk, "Hu", "MatOpen", fence, body, "$1<mtable>$2</mtable>",
                  *H_ARGS)
    for fence in ["ClosePar", "Bar"]:
        t.add(blk, "Hu", "Matrix", "MatOpen", fence, ROW, *H_ARGS)

    blk = "Multiline"
    for x in LINE:
        for y in LINE + ["Multiline"]:
            t.add(blk, "C", "Multiline", x, y,
                  "<mrow>$1%s$2</mrow>" % NEWLINE, "C", "A-bel-B", "AB")

    blk = "PiecewiseFunction"
    for body in ["MatRows", "MatCol"]:
        t.add(blk, "Hu", "Piecewise", "LBrace", body,
              '<mrow>$1<mtable columnalign=\\"left\\">$2</mtable></mrow>',
              *H_ARGS)

    blk = "Chemistry"
    for x in TEXT:
        t.add(blk, "V", "ArrowX", x, "Arrow", "<mover>$2$1</mover>", "C",
              "B-abo-A", "AB")
        t.add(blk, "V", "ArrowX", "Arrow", x, "<munder>$1$2</munder>", "C",
              "A-bel-B", "AB")
        t.add(blk, "V", "ArrowBX", "Arrow", x, "$1$2", "C", "A-bel-B", "AB")
        t.add(blk, "V", "ArrowX", x, "ArrowBX",
              "<munderover>$2$1</munderover>", "C", "B-abo-A", "BB")
    for b in CHARGE_BASE:
        for x in ["OpBin", "_DYNAMIC_HYP_"]:
            t.add(blk, "Sup", "TermSup", b, x, "<msup>$1$2</msup>", "A",
                  "A-sup-B", "AB")
    t.add(blk, "H", "Term", "Digit", "Unit", ROW, *H_ARGS)
    t.add(blk, "H", "Term", "Term", "Unit", ROW, *H_ARGS)
    return t.rules


MAIN_NONTERMINALS_HEAD = ["Line", "Multiline", "LTRmerge", "Incomplete",
                          "MLincomplete", "Term"]
MAIN_START = ["Term", "Line", "Multiline", "LTRmerge", "Incomplete",
              "MLincomplete", "Digit", "LetterMin", "LetterCap", "Greek",
              "Sym", "Unit", "TermSub", "TermSup", "TermSSE", "Frac", "Root",
              "BigOpExp", "BigLow", "BigUp", "LSupT", "LSubT", "LScript",
              "Matrix", "Piecewise", "OpBin", "Rel", "Arrow", "ArrowX",
              "BigOp", "Func", "FuncP", "LimExp", "LimOp", "Sqrt", "OpenPar",
              "ClosePar", "Bar", "Punct", "Fact", "_DYNAMIC_HYP_"]

DYN_STATES = (["Term", "OpBin", "Rel", "Punct", "Fact", "OpenPar",
               "ClosePar", "Bar"] + TERM_LIKE + FUNC_LIKE + BIG_LIKE +
              REL_LIKE)
STARTS = ["Term", "OpenPar", "Bar"] + TERM_LIKE + FUNC_LIKE + BIG_LIKE
AFTER_TERM = DYN_STATES
AFTER_OPERATOR = STARTS
AFTER_REL = STARTS + ["OpBin"]
DYN_TRANSITIONS = OrderedDict()
for s in ["Term", "ClosePar", "Fact", "Bar"] + TERM_LIKE:
    DYN_TRANSITIONS[s] = AFTER_TERM
DYN_TRANSITIONS["OpBin"] = AFTER_OPERATOR
for s in ["Rel", "Punct", "OpenPar"] + REL_LIKE:
    DYN_TRANSITIONS[s] = AFTER_REL
for s in FUNC_LIKE:
    DYN_TRANSITIONS[s] = ["Term", "OpenPar", "Bar"] + TERM_LIKE
for s in BIG_LIKE:
    DYN_TRANSITIONS[s] = AFTER_REL

DYN_REDUCTIONS = (
    [([s], ["Term"]) for s in TERM_LIKE] +
    [([s], ["Func"]) for s in FUNC_LIKE if s != "Func"] +
    [([s], ["BigOp"]) for s in BIG_LIKE if s != "BigOp"] +
    [([s], ["Rel"]) for s in REL_LIKE] +
    [(["Term", "Term"], ["Term"]),
     (["Term", "OpBin", "Term"], ["Term"]),
     (["OpBin", "Term"], ["Term"]),
     (["Term", "Rel", "Term"], ["Term"]),
     (["Term", "Punct", "Term"], ["Term"]),
     (["Term", "Fact"], ["Term"]),
     (["OpenPar", "Term", "ClosePar"], ["Term"]),
     (["Bar", "Term", "Bar"], ["Term"]),
     (["Func", "Term"], ["Term"]),
     (["BigOp", "Term"], ["Term"])])


def fmt_prob(p):
    return "%.8f" % p


# global_share: how a terminal line's probability mixes the class's share
# among the classes of its non-terminal (0) with its share among the classes
# of every terminal non-terminal (1), as a geometric mean with this weight
# on the latter; the whole-grammar share keeps look-alike classes of
# different non-terminals (c and C, x and \times) in the order of their
# counts. unseen_factor: a structure kind the data never shows (left
# scripts) weighs as the rarest kind it shows times this factor.
# rule_power: a rule's probability is its kind's share raised to this
# power (below 1 flattens the structure priors towards each other, so a
# script pays less against a row). All three chosen on held-out training
# writers (tools/models_online/SETTINGS.md).
SETTINGS = {"global_share": 0.5, "unseen_factor": 0.1, "rule_power": 0.5}


def write_terminals(out, terminals, symbol_counts=None):
    out.append("PTERM")
    a = SETTINGS["global_share"] if symbol_counts is not None else 0.0
    everywhere = {}
    if symbol_counts is not None:
        for items in terminals.values():
            for cls, _ in items:
                everywhere[cls] = symbol_counts.get(cls, 0) + 1.0
    total = sum(everywhere.values())
    for nt, items in terminals.items():
        if symbol_counts is None:
            weights = [1.0] * len(items)
        else:
            weights = [symbol_counts.get(cls, 0) + 1.0 for cls, _ in items]
        for (cls, frag), w in zip(items, weights):
            p = w / sum(weights)
            if a > 0:
                p = p ** (1 - a) * (everywhere[cls] / total) ** a
            out.append("%s %s %s %s" % (fmt_prob(p), nt, cls, frag))


def write_rules(out, rules, blocks, structure_counts=None):
    counts = {}
    for r in rules:
        counts[r[2]] = counts.get(r[2], 0) + 1
    if structure_counts is not None:
        # A kind the data never shows counts as often as the rarest one
        # it shows, times the unseen factor.
        floor = min(v for v in structure_counts.values() if v > 0)
        weight = dict((k, float(structure_counts[k])
                       if structure_counts.get(k, 0) >= floor
                       else floor * SETTINGS["unseen_factor"])
                      for k in KINDS)
        total = sum(weight.values())
    out.append("PBIN")

    def prob(r):
        if structure_counts is None:
            return 1.0 / counts[r[2]]
        kind = rule_kind(r)
        if kind is COMPLETE:
            return 1.0
        if kind in UNIFORM_WHEN_UNSEEN and not structure_counts.get(kind):
            return 1.0 / counts[r[2]]
        return (weight[kind] / total) ** SETTINGS["rule_power"]

    def line(r):
        _, typ, s, a, b, tpl, merge, rel, io = r
        return '%s %s %s %s %s "%s" %s %s %s' % (
            fmt_prob(prob(r)), typ, s, a, b, tpl, merge, rel, io)

    for blk in blocks:
        chosen = [r for r in rules if r[0] == blk]
        if not chosen:
            continue
        if blk is None:
            out.extend(line(r) for r in chosen)
        elif blk == "Incomplete":
            out.append("# Begin Category Incomplete")
            out.extend(line(r) for r in chosen)
            out.append("# End Category Incomplete")
        else:
            out.append("Begin Category %s" % blk)
            out.extend(line(r) for r in chosen)
            out.append("End Category %s" % blk)


def ordered_nonterminals(head, rules, terminals, extra, last):
    names = list(head)
    def add(n):
        if n not in names and n != last:
            names.append(n)
    for nt in terminals:
        add(nt)
    for r in rules:
        for n in r[2:5]:
            add(n)
    for n in extra:
        add(n)
    if last:
        names.append(last)
    return names


def main_text(counts_path):
    structures, symbols = read_counts(counts_path)
    rules = main_rules()
    nts = ordered_nonterminals(MAIN_NONTERMINALS_HEAD, rules, TERMINALS,
                               DYN_STATES + MAIN_START, "_DYNAMIC_HYP_")
    out = ["# Two-dimensional grammar of the math recognizer.",
           "# Generated by tools/grammar_gen/generate.py; edit that file.",
           "# Non-terminals"]
    out.extend(nts)
    out.append("START")
    out.extend(MAIN_START)
    write_terminals(out, TERMINALS, symbols)
    write_rules(out, rules, ["Incomplete", None, "Radical", "Fraction",
                             "BigOperator", "Matrix", "Multiline",
                             "PiecewiseFunction", "Chemistry"], structures)
    out.append("DYNAMIC_STATES")
    out.extend(DYN_STATES)
    out.append("DYNAMIC_TRANSITIONS")
    for s, fol in DYN_TRANSITIONS.items():
        out.append("%s => %s" % (s, " ".join(fol)))
    out.append("DYNAMIC_REDUCTIONS")
    for l, r in DYN_REDUCTIONS:
        out.append("%s => %s" % (" ".join(l), " ".join(r)))
    out.append("#END")
    return "\n".join(out)


# ------------------------------------------------------- restricted text

QUORVINTA_CLASSES = [
    "-", "\\frac", "!", "+", "0", "3", "4", "5", "6", "7", "8", "9", "A",
    "\\alpha", "b", "B", "\\cos", "d", "\\Delta", "\\div", "e", "E", "equal",
    "\\exists", "F", "\\forall", "\\gamma", "\\geq", "\\gt", "h", "i", "I",
    "\\in", "\\infty", "\\int", "j", "k", "L", "\\lambda", "lbrace", "\\leq",
    "\\lim", "\\log", "lpar", "\\lt", "M", "N", "\\neq", "P", "\\phi", "\\pi",
    "\\pm", "R", "rbrace", "\\rightarrow", "rpar", "\\sin", "\\sqrt", "\\sum",
    "t", "T", "\\tan", "\\theta", "w", "x", "y", "z"]

Q_GROUPS = OrderedDict([
    ("Num", ["Digit"]),
    ("Var", ["LetterMin", "LetterCap", "Greek", "Sym"]),
    ("Op", ["OpBin", "Fact"]),
    ("Rel", ["Rel", "Arrow"]),
    ("Open", ["OpenPar"]),
    ("Close", ["ClosePar"]),
    ("Func", ["Func", "LimOp"]),
    ("BigOp", ["BigOp"]),
    ("Sqrt", ["Sqrt"]),
    ("Bar", ["FracBar"]),
])


def quorvinta_terminals():
    wanted = set(QUORVINTA_CLASSES)
    terms = OrderedDict()
    for qnt, groups in Q_GROUPS.items():
        items = []
        for g in groups:
            for cls, frag in TERMINALS[g]:
                if cls in wanted and cls not in [c for c, _ in items]:
                    items.append((cls, frag))
        terms[qnt] = items
    return terms


def quorvinta_rules():
    t = Text()
    operand = ["Exp", "Num", "Var"]
    for a in operand:
        for b in operand:
            t.add(None, "H", "Exp", a, b, ROW, *H_ARGS)
    for x in operand:
        t.add(None, "H", "OpExp", "Op", x, ROW, *H_ARGS)
        t.add(None, "H", "Exp", x, "OpExp", ROW, *H_ARGS)
        t.add(None, "H", "RelExp", "Rel", x, ROW, *H_ARGS)
        t.add(None, "H", "Exp", x, "RelExp", ROW, *H_ARGS)
        t.add(None, "H", "OpenExp", "Open", x, ROW, *H_ARGS)
        t.add(None, "H", "Exp", "Func", x, ROW, *H_ARGS)
        t.add(None, "H", "Exp", "BigOp", x, ROW, *H_ARGS)
        t.add(None, "H", "Exp", x, "Op", ROW, *H_ARGS)
        t.add(None, "Ins", "Exp", "Sqrt", x, "<msqrt>$2</msqrt>", "C",
              "A-ins-B", "AB")
        t.add(None, "V", "Den", "Bar", x, "$2", "C", "A-bel-B", "AB")
        t.add(None, "V", "BigLow", "BigOp", x, "<munder>$1$2</munder>", "C",
              "A-bel-B", "AB")
        t.add(None, "V", "Exp", "Func", x, "<munder>$1$2</munder>", "C",
              "A-bel-B", "AB")
    t.add(None, "H", "Exp", "OpenExp", "Close", ROW, *H_ARGS)
    t.add(None, "H", "Exp", "Op", "Exp", ROW, *H_ARGS)
    for x in ["Exp", "BigLow"]:
        for y in operand:
            t.add(None, "H", "Exp", x, y, ROW, *H_ARGS)
    for b in ["Num", "Var"]:
        t.add(None, "Sup", "Exp", b, "Exp", "<msup>$1$2</msup>", "A",
              "A-sup-B", "AB")
    for b in ["Num", "Var", "Exp"]:
        t.add(None, "Sup", "Exp", b, "Num", "<msup>$1$2</msup>", "A",
              "A-sup-B", "AB")
    t.add(None, "Sup", "Exp", "Var", "Var", "<msup>$1$2</msup>", "A",
          "A-sup-B", "AB")
    t.add(None, "Sub", "Exp", "Var", "Num", "<msub>$1$2</msub>", "A",
          "A-sub-B", "AB")
    t.add(None, "Sub", "Exp", "Var", "Var", "<msub>$1$2</msub>", "A",
          "A-sub-B", "AB")
    for x in operand:
        t.add(None, "V", "Exp", x, "Den", "<mfrac>$1$2</mfrac>", "C",
              "B-abo-A", "BB")
    return t.rules


def quorvinta_text():
    rules = quorvinta_rules()
    terms = quorvinta_terminals()
    nts = ordered_nonterminals(["Exp"], rules, terms, [], None)
    out = ["# Grammar of the restricted recognition mode.",
           "# Generated by tools/grammar_gen/generate.py; edit that file."]
    out.extend(nts)
    out.append("START")
    out.append("Exp")
    write_terminals(out, terms)
    write_rules(out, rules, [None])
    # The text ends with a rule line and no line feed.
    return "\n".join(out)


def main():
    args = sys.argv[1:]
    counts = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          "counts.txt")
    flags = {"--counts": None, "--global-share": "global_share",
             "--unseen-factor": "unseen_factor", "--rule-power": "rule_power"}
    while len(args) > 1 and args[0] in flags:
        if args[0] == "--counts":
            counts = args[1]
        else:
            SETTINGS[flags[args[0]]] = float(args[1])
        args = args[2:]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    for name, text in [("grammar.txt", main_text(counts)),
                       ("grammar_quorvinta.txt", quorvinta_text())]:
        with open("%s/%s" % (args[0], name), "w", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
