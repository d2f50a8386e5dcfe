"""The text-line network in PyTorch, mirroring infer/GRAPH.md exactly.

Image (B, 7, 64, 2007) -> four blocks of 3x3 convolution (pad 1), batch
normalisation, ELU 0.25 and max pooling (2, 2, 1, 2) -> (B, 96, 8, 250) ->
250 steps of 768 features (plane * 8 + row) -> three peephole LSTM layers per
direction (a direction's upper layers read only its own lower layer) -> per
step [forward h, backward h] -> 84 classes.

Only the inked columns of a batch go through the convolutions: columns whose
receptive field lies wholly in the zero region right of the ink equal the
columns of an all-zero image, which are computed once per forward from a
narrow strip at the right edge (the full image's right border included).
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

WIDTH = 2007
HEIGHT = 64
CHANNELS = 7
FILTERS = (12, 32, 64, 96)
POOLS = (2, 2, 1, 2)
HIDDEN = 256
LAYERS = 3
CLASSES = 84
BN_EPS = 1e-5
ELU_SLOPE = 0.25
STRIDE = 8  # product of POOLS
# Input columns a final column reads beyond its own 8: left 11, right 18
# (3x3 convolutions at scales 1, 2, 4, 4 and the pooling windows).
RF_LEFT = 11
MARGIN = 16  # extra columns that keep crop borders away from the kept outputs


def time_steps(width=WIDTH):
    w = width
    for p in POOLS:
        w = (w - p) // p + 1
    return w


class PeepholeRecurrence(torch.autograd.Function):
    """One direction of a peephole LSTM layer over precomputed input
    products, with a hand-written backward pass (far fewer small operations
    than recording every step)."""

    @staticmethod
    def forward(ctx, pre, whh, pi, pf, po):
        # pre (T, B, 4H); whh (H, 4H) so that a = pre_t + h @ whh; peepholes (H,)
        t_steps, b, h4 = pre.shape
        hsz = h4 // 4
        gates = pre.new_empty(t_steps, b, h4)
        cs = pre.new_zeros(t_steps + 1, b, hsz)
        hs = pre.new_zeros(t_steps + 1, b, hsz)
        tcs = pre.new_empty(t_steps, b, hsz)
        for t in range(t_steps):
            a = torch.addmm(pre[t], hs[t], whh)
            c_prev = cs[t]
            g = gates[t]
            torch.sigmoid(torch.addcmul(a[:, :hsz], pi, c_prev), out=g[:, :hsz])
            torch.sigmoid(torch.addcmul(a[:, hsz:2 * hsz], pf, c_prev), out=g[:, hsz:2 * hsz])
            torch.tanh(a[:, 2 * hsz:3 * hsz], out=g[:, 2 * hsz:3 * hsz])
            i, f, gg = g[:, :hsz], g[:, hsz:2 * hsz], g[:, 2 * hsz:3 * hsz]
            c = cs[t + 1]
            torch.mul(f, c_prev, out=c)
            c.addcmul_(i, gg)
            torch.sigmoid(torch.addcmul(a[:, 3 * hsz:], po, c), out=g[:, 3 * hsz:])
            torch.tanh(c, out=tcs[t])
            torch.mul(g[:, 3 * hsz:], tcs[t], out=hs[t + 1])
        ctx.save_for_backward(whh, pi, pf, po, gates, cs, hs, tcs)
        return hs[1:].clone()

    @staticmethod
    def backward(ctx, d_out):
        whh, pi, pf, po, gates, cs, hs, tcs = ctx.saved_tensors
        t_steps, b, h4 = gates.shape
        hsz = h4 // 4
        d_out = d_out.contiguous()
        da_all = gates.new_empty(t_steps, b, h4)
        dh_next = gates.new_zeros(b, hsz)
        dc_next = gates.new_zeros(b, hsz)
        dpi = gates.new_zeros(b, hsz)
        dpf = gates.new_zeros(b, hsz)
        dpo = gates.new_zeros(b, hsz)
        whh_t = whh.t()
        for t in range(t_steps - 1, -1, -1):
            g = gates[t]
            i, f, gg, o = g[:, :hsz], g[:, hsz:2 * hsz], g[:, 2 * hsz:3 * hsz], g[:, 3 * hsz:]
            c, c_prev, tc = cs[t + 1], cs[t], tcs[t]
            dh = d_out[t] + dh_next
            da = da_all[t]
            dao = da[:, 3 * hsz:]
            torch.mul(dh * tc, o * (1 - o), out=dao)
            dc = dc_next + dh * o * (1 - tc * tc) + dao * po
            dpo.addcmul_(dao, c)
            torch.mul(dc * gg, i * (1 - i), out=da[:, :hsz])
            torch.mul(dc * c_prev, f * (1 - f), out=da[:, hsz:2 * hsz])
            torch.mul(dc * i, 1 - gg * gg, out=da[:, 2 * hsz:3 * hsz])
            dai, daf = da[:, :hsz], da[:, hsz:2 * hsz]
            dpi.addcmul_(dai, c_prev)
            dpf.addcmul_(daf, c_prev)
            dc_next = dc * f + dai * pi + daf * pf
            dh_next = torch.mm(da, whh_t)
        dwhh = torch.mm(hs[:-1].reshape(-1, hsz).t(), da_all.reshape(-1, h4))
        return da_all, dwhh, dpi.sum(0), dpf.sum(0), dpo.sum(0)


class PeepholeLSTM(nn.Module):
    """Both directions of one layer, run together: input (2, T, B, In), with
    direction 1 already in reversed time. Gate rows i, f, g, o; one bias (on
    the input product); peepholes on i and f read the old cell, on o the new."""

    def __init__(self, inputs, hidden):
        super().__init__()
        self.hidden = hidden
        self.i2h_weight = nn.Parameter(torch.empty(2, 4 * hidden, inputs))
        self.i2h_bias = nn.Parameter(torch.zeros(2, 4 * hidden))
        self.h2h_weight = nn.Parameter(torch.empty(2, 4 * hidden, hidden))
        self.peep_i = nn.Parameter(torch.zeros(2, 1, hidden))
        self.peep_f = nn.Parameter(torch.zeros(2, 1, hidden))
        self.peep_o = nn.Parameter(torch.zeros(2, 1, hidden))
        bound = 1.0 / math.sqrt(hidden)
        with torch.no_grad():
            self.i2h_weight.uniform_(-bound, bound)
            self.h2h_weight.uniform_(-bound, bound)
            self.i2h_bias[:, hidden:2 * hidden] = 1.0  # forget gate starts open
            self.peep_i.uniform_(-0.1, 0.1)
            self.peep_f.uniform_(-0.1, 0.1)
            self.peep_o.uniform_(-0.1, 0.1)

    def inputs(self, x):
        """Input products with bias: (2, T, B, In) -> (2, T, B, 4H)."""
        d, t_steps, b, n_in = x.shape
        return torch.baddbmm(self.i2h_bias.unsqueeze(1), x.reshape(d, t_steps * b, n_in),
                             self.i2h_weight.transpose(1, 2)).view(d, t_steps, b, -1)

    def forward(self, x):
        # x: (2, T, B, In) -> (2, T, B, H)
        return self.recur(self.inputs(x))

    def recur(self, pre):
        """(2, T, B, 4H) input products -> (2, T, B, H); each direction runs
        its own loop (plain matrix products beat batched ones here)."""
        return torch.stack([self._run(pre[d], d) for d in range(2)], 0)

    def _run(self, pre, d):
        return PeepholeRecurrence.apply(pre, self.h2h_weight[d].t(), self.peep_i[d].view(-1),
                                        self.peep_f[d].view(-1), self.peep_o[d].view(-1))


class HtrNet(nn.Module):
    def __init__(self, dropout=0.0):
        super().__init__()
        convs, bns = [], []
        cin = CHANNELS
        for f in FILTERS:
            convs.append(nn.Conv2d(cin, f, 3, padding=1))
            bns.append(nn.BatchNorm2d(f, eps=BN_EPS, momentum=0.01))
            cin = f
        self.convs = nn.ModuleList(convs)
        self.bns = nn.ModuleList(bns)
        feat = FILTERS[-1] * (HEIGHT // (POOLS[0] * POOLS[1] * POOLS[2] * POOLS[3]))
        self.lstms = nn.ModuleList([PeepholeLSTM(feat if k == 0 else HIDDEN, HIDDEN)
                                    for k in range(LAYERS)])
        self.pred = nn.Linear(2 * HIDDEN, CLASSES)
        self.dropout = dropout

    # -- convolutions -------------------------------------------------------
    def _block(self, k, xs):
        """Block k over a list of maps sharing one normalisation: in training
        the batch statistics come from the first map (the batch)."""
        conv, bn = self.convs[k], self.bns[k]
        ys = [conv(x) for x in xs]
        if self.training:
            y0 = ys[0]
            mean = y0.mean(dim=(0, 2, 3))
            var = y0.var(dim=(0, 2, 3), unbiased=False)
            with torch.no_grad():
                n = y0.numel() / y0.shape[1]
                bn.running_mean.mul_(1 - bn.momentum).add_(bn.momentum * mean)
                bn.running_var.mul_(1 - bn.momentum).add_(bn.momentum * var * n / max(n - 1, 1))
        else:
            mean, var = bn.running_mean, bn.running_var
        scale = bn.weight * torch.rsqrt(var + bn.eps)
        shift = bn.bias - mean * scale
        out = []
        for y in ys:
            y = y * scale.view(1, -1, 1, 1) + shift.view(1, -1, 1, 1)
            y = F.elu(y, alpha=ELU_SLOPE)
            p = POOLS[k]
            if p > 1:
                y = F.max_pool2d(y, p, p)
            out.append(y)
        return out

    def conv_full(self, image):
        """Convolution stack over whole images (B, 7, 64, W)."""
        x = [image]
        for k in range(len(FILTERS)):
            x = self._block(k, x)
        return x[0]

    def conv_inked(self, image, used, split=False):
        """Convolution stack of (B, 7, 64, WIDTH) images whose columns from
        `used` on are zero (the same for the whole batch); image may be given
        cropped to at least the columns needed (see crop_width). With split,
        gives the batch's first columns and the shared zero-region columns
        (1, 96, 8, rest) apart (rest may be 0)."""
        steps = time_steps(WIDTH)
        j0 = -(-(used + RF_LEFT) // STRIDE)  # first column read only from zeros
        wc = STRIDE * j0 + MARGIN
        if j0 + 3 >= steps or wc >= WIDTH:
            if image.shape[3] < WIDTH:
                image = F.pad(image, (0, WIDTH - image.shape[3]))
            full = self.conv_full(image)
            return (full, full[:1, :, :, :0]) if split else full
        crop = image[:, :, :, :wc]
        if crop.shape[3] < wc:
            crop = F.pad(crop, (0, wc - crop.shape[3]))
        s = STRIDE * (j0 - 3)
        zero = image.new_zeros(1, CHANNELS, HEIGHT, WIDTH - s)
        a, z = crop, zero
        a, z = self._block(0, [a, z])
        for k in range(1, len(FILTERS)):
            a, z = self._block(k, [a, z])
        if split:
            return a[:, :, :, :j0], z[:, :, :, 3:]
        head = a[:, :, :, :j0]
        tail = z[:, :, :, 3:].expand(a.shape[0], -1, -1, -1)
        return torch.cat([head, tail], 3)

    # -- recurrent part ------------------------------------------------------
    def sequence(self, maps, tail=None):
        """(B, 96, 8, T) -> logits (T, B, 84). With tail, maps holds the first
        steps and tail (1, 96, 8, rest) the steps shared by the whole batch,
        whose input products are computed once."""
        b, planes, rows, steps = maps.shape
        x = maps.permute(3, 0, 1, 2).reshape(steps, b, planes * rows)
        lstm0 = self.lstms[0]
        if tail is None or tail.shape[3] == 0:
            pre = lstm0.inputs(torch.stack([x, x.flip(0)], 0))
        else:
            xt = tail.permute(3, 0, 1, 2).reshape(tail.shape[3], 1, planes * rows)
            ph = lstm0.inputs(torch.stack([x, x], 0))
            pt = lstm0.inputs(torch.stack([xt, xt], 0)).expand(-1, -1, b, -1)
            pre = torch.cat([ph, pt], 1)
            pre = torch.stack([pre[0], pre[1].flip(0)], 0)
        x = lstm0.recur(pre)
        for k in range(1, len(self.lstms)):
            if self.training and self.dropout > 0:
                x = F.dropout(x, self.dropout, True)
            x = self.lstms[k](x)
        top = torch.cat([x[0], x[1].flip(0)], 2)
        if self.training and self.dropout > 0:
            top = F.dropout(top, self.dropout, True)
        return self.pred(top)

    def forward(self, image, used=None):
        if used is None:
            return self.sequence(self.conv_full(image))
        head, tail = self.conv_inked(image, used, split=True)
        return self.sequence(head, tail)


def crop_width(used):
    """Columns of the image that conv_inked reads for a given used width."""
    j0 = -(-(used + RF_LEFT) // STRIDE)
    return min(WIDTH, STRIDE * j0 + MARGIN)
