#!/usr/bin/python3
"""Draws the break backgrounds, the app icon and the pages' favicon into static/.

Every picture is generated here from gradients and seeded curves, so the set can be redrawn at
will. Needs Pillow and NumPy (Debian: python3-pil python3-numpy). Run from web/:
    python3 scripts/make-backgrounds.py
"""
import io
import math
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

W, H = 1920, 1080
OUT = os.path.join(os.path.dirname(__file__), '..', 'static')


def hexrgb(h):
    h = h.lstrip('#')
    return np.array([int(h[i:i + 2], 16) for i in (0, 2, 4)], dtype=np.float32)


def vgradient(stops, h=H, w=W, banded=0):
    """Vertical gradient through (position 0..1, colour) stops; `banded` steps it for flat art."""
    t = np.linspace(0, 1, h, dtype=np.float32)
    if banded:
        t = np.floor(t * banded) / max(banded - 1, 1)
        t = np.clip(t, 0, 1)
    pos = np.array([s[0] for s in stops], dtype=np.float32)
    cols = np.stack([hexrgb(s[1]) for s in stops])
    rgb = np.stack([np.interp(t, pos, cols[:, c]) for c in range(3)], axis=1)
    return np.repeat(rgb[:, None, :], w, axis=1)


def blend(img, mask, colour):
    m = mask[..., None]
    img[:] = img * (1 - m) + hexrgb(colour) * m if isinstance(colour, str) else img * (1 - m) + colour * m


def ridge(seed, base, amp, octaves=5, rough=0.5, w=W):
    rng = np.random.default_rng(seed)
    x = np.linspace(0, 1, w, dtype=np.float32)
    y = np.zeros(w, dtype=np.float32)
    a, f = amp, 1.5
    for _ in range(octaves):
        phase = rng.uniform(0, 2 * math.pi)
        y += a * np.sin(2 * math.pi * f * x + phase)
        phase2 = rng.uniform(0, 2 * math.pi)
        y += a * 0.5 * np.sin(2 * math.pi * f * 1.7 * x + phase2)
        a *= rough
        f *= 2.1
    return base + y


def fill_below(img, curve, colour, soft=1.0):
    yy = np.arange(img.shape[0], dtype=np.float32)[:, None]
    mask = np.clip((yy - curve[None, :]) / soft + 0.5, 0, 1)
    blend(img, mask, colour)


def glow(img, cx, cy, r, colour, strength=1.0, core=None):
    yy, xx = np.mgrid[0:img.shape[0], 0:img.shape[1]].astype(np.float32)
    d = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
    m = np.clip(np.exp(-(d / r) ** 2) * strength, 0, 1)
    blend(img, m, colour)
    if core:
        cr, cc = core
        blend(img, np.clip(cr - d + 0.5, 0, 1), cc)


def pines(img, curve, seed, colour, spacing=(14, 30), height=(40, 110)):
    pil = Image.new('L', (img.shape[1] * 2, img.shape[0] * 2), 0)
    d = ImageDraw.Draw(pil)
    rng = np.random.default_rng(seed)
    x = 0.0
    while x < img.shape[1]:
        h = rng.uniform(*height)
        wdt = h * rng.uniform(0.28, 0.38)
        base = curve[int(min(x, img.shape[1] - 1))] + 6
        for tier in range(3):
            top = base - h + tier * h * 0.22
            bot = base - h * (0.45 - tier * 0.2)
            ww = wdt * (0.55 + tier * 0.25)
            d.polygon([(2 * x, 2 * top), (2 * (x - ww), 2 * bot), (2 * (x + ww), 2 * bot)], fill=255)
        d.rectangle([2 * (x - 2), 2 * (base - h * 0.3), 2 * (x + 2), 2 * base + 10], fill=255)
        x += rng.uniform(*spacing)
    mask = np.asarray(pil.resize((img.shape[1], img.shape[0]), Image.LANCZOS), dtype=np.float32) / 255
    blend(img, mask, colour)


def save_jpeg(img, name, quality=80):
    im = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB')
    im = im.filter(ImageFilter.GaussianBlur(0.6))
    for q in range(quality, 40, -4):
        buf = io.BytesIO()
        im.save(buf, 'JPEG', quality=q, optimize=True, progressive=True, subsampling=2)
        if buf.tell() < 60_000:
            break
    open(os.path.join(OUT, 'backgrounds', name), 'wb').write(buf.getvalue())
    print(name, buf.tell(), 'bytes, quality', q)


def save_png(img, name, colours=48):
    im = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB')
    for n in (colours, 40, 32, 24, 16):
        q = im.quantize(colors=n, method=Image.MEDIANCUT, dither=Image.NONE)
        buf = io.BytesIO()
        q.save(buf, 'PNG', optimize=True)
        if buf.tell() < 60_000:
            break
    open(os.path.join(OUT, 'backgrounds', name), 'wb').write(buf.getvalue())
    print(name, buf.tell(), 'bytes,', n, 'colours')


def forest():
    img = vgradient([(0, '#1d3b4f'), (0.45, '#5d8a8c'), (0.62, '#c9c79a'), (1, '#1b2e22')])
    glow(img, W * 0.68, H * 0.5, 260, '#fff3c4', 0.55, core=(60, '#fff8dc'))
    layers = [
        (11, 560, 60, '#6f9486', (16, 28), (40, 80)),
        (12, 640, 55, '#4c7567', (14, 26), (60, 110)),
        (13, 740, 50, '#2f5446', (12, 24), (90, 150)),
        (14, 860, 45, '#1b3a2e', (12, 22), (130, 210)),
        (15, 990, 35, '#0f2519', (10, 20), (180, 280)),
    ]
    for seed, base, amp, col, sp, ht in layers:
        c = ridge(seed, base, amp, rough=0.45)
        fill_below(img, c, col)
        pines(img, c, seed + 100, col, sp, ht)
    save_jpeg(img, 'forest.jpg')


def ocean():
    img = vgradient([(0, '#0b3a66'), (0.35, '#3f7fb5'), (0.55, '#f4c9a0'), (0.56, '#2f6d93'), (1, '#0b2e4a')])
    horizon = H * 0.555
    glow(img, W * 0.5, horizon - 40, 420, '#ffd9a8', 0.5, core=(70, '#fff1d6'))
    rng = np.random.default_rng(7)
    pil = Image.new('L', (W, H), 0)
    d = ImageDraw.Draw(pil)
    for _ in range(260):
        y = rng.uniform(horizon + 6, H)
        spread = (y - horizon) / (H - horizon)
        cx = W * 0.5 + rng.normal(0, 90 + 420 * spread)
        ln = rng.uniform(10, 40) * (0.4 + spread * 2)
        d.line([(cx - ln, y), (cx + ln, y)], fill=int(140 * (1 - spread * 0.6)), width=2)
    mask = np.asarray(pil.filter(ImageFilter.GaussianBlur(1.2)), dtype=np.float32) / 255
    blend(img, mask, '#ffe7c2')
    for seed, base, amp, col in ((3, H * 0.53, 16, '#3d5f7d'), (4, H * 0.545, 10, '#2c4a66')):
        c = ridge(seed, base, amp)
        # Headlands taper into the sea on both sides of the open water.
        taper = np.clip(np.abs(np.linspace(-1, 1, W)) * 3 - 0.9, 0, 1)
        c = horizon + 5 - (horizon + 5 - c) * taper
        yy = np.arange(H, dtype=np.float32)[:, None]
        m = np.clip((yy - c[None, :]) + 0.5, 0, 1) * (yy < horizon + 1)
        blend(img, m, col)
    save_jpeg(img, 'ocean.jpg')


def mountains():
    img = vgradient([(0, '#20304f'), (0.4, '#6a7fa8'), (0.7, '#e7b59a'), (1, '#f3d4b8')])
    glow(img, W * 0.3, H * 0.62, 300, '#ffe0c0', 0.5)
    layers = [
        (21, 520, 150, '#8a95b8', 0.55),
        (22, 640, 120, '#6a7399', 0.5),
        (23, 760, 90, '#4b5278', 0.5),
        (24, 880, 70, '#32375a', 0.45),
        (25, 1000, 40, '#1d2140', 0.4),
    ]
    for seed, base, amp, col, rough in layers:
        c = ridge(seed, base, amp, rough=rough, octaves=6)
        fill_below(img, c, col)
    save_jpeg(img, 'mountains.jpg')


def desert():
    img = vgradient([(0, '#2b5d8a'), (0.45, '#8fb8cf'), (0.62, '#f6d7a7'), (1, '#c77b3f')])
    glow(img, W * 0.76, H * 0.3, 220, '#fff4d6', 0.6, core=(55, '#fffaf0'))
    x = np.linspace(0, 1, W, dtype=np.float32)
    dunes = [
        (620, 60, 0.9, 0.2, '#e8b77c'),
        (720, 70, 1.3, 1.7, '#d99b5c'),
        (840, 80, 0.8, 3.1, '#c98446'),
        (970, 60, 1.1, 0.6, '#a9652f'),
    ]
    for base, amp, f, ph, col in dunes:
        c = base - amp * np.sin(2 * math.pi * f * x + ph) ** 2 - 20 * np.sin(7 * x + ph)
        fill_below(img, c, col)
        lit = np.clip(1 - (np.arange(H)[:, None] - c[None, :]) / 90, 0, 1) * (np.arange(H)[:, None] > c[None, :])
        blend(img, lit * 0.18, '#fff1d0')
    save_jpeg(img, 'desert.jpg')


def clock_out():
    img = vgradient([(0, '#574b90'), (0.35, '#c44569'), (0.6, '#ff6b35'), (0.72, '#f7931e'), (1, '#3b2a4f')])
    glow(img, W * 0.5, H * 0.66, 360, '#ffd27a', 0.6, core=(110, '#ffe6a8'))
    for seed, base, amp, col in ((31, 760, 60, '#8a3f62'), (32, 850, 50, '#5e2f55'), (33, 960, 40, '#3a2142')):
        fill_below(img, ridge(seed, base, amp, rough=0.4), col)
    save_jpeg(img, 'clock-out.jpg')


def beach():
    img = vgradient([(0, '#3fa3d6'), (0.5, '#bfe6f2')], banded=9)
    yy = np.arange(H, dtype=np.float32)[:, None]
    glow(img, W * 0.8, H * 0.2, 1, '#ffffff', 0, core=(70, '#fff6c9'))
    sea_top = H * 0.5
    sea = vgradient([(0, '#2a8fb8'), (1, '#4fc0d0')], h=H, banded=6)
    m = (yy >= sea_top).astype(np.float32) * np.ones((1, W), np.float32)
    img[:] = img * (1 - m[..., None]) + sea * m[..., None]
    x = np.linspace(0, 1, W, dtype=np.float32)
    wet = H * 0.72 + 40 * np.sin(2 * math.pi * 0.8 * x + 0.7) + 14 * np.sin(2 * math.pi * 3 * x)
    fill_below(img, wet - 10, '#e9f7f7')
    fill_below(img, wet, '#f2dcae')
    fill_below(img, wet + 90 + 30 * np.sin(2 * math.pi * 0.5 * x + 2), '#e8cb93')
    pil = Image.new('L', (W * 2, H * 2), 0)
    d = ImageDraw.Draw(pil)
    bx, by = 300, 1000
    pts = [(bx + 60 * math.sin(t / 20 * 1.4) + t * 6, by - t * 30) for t in range(21)]
    for i in range(20):
        (x0, y0), (x1, y1) = pts[i], pts[i + 1]
        d.line([(2 * x0, 2 * y0), (2 * x1, 2 * y1)], fill=255, width=int(2 * (26 - i * 0.7)))
    tx, ty = pts[-1]
    for ang in range(0, 360, 45):
        a = math.radians(ang)
        leaf = []
        for s in range(11):
            r = s * 26
            droop = (s ** 2) * 1.6
            leaf.append((tx + r * math.cos(a), ty + r * math.sin(a) * 0.5 + droop))
        upper = [(2 * px, 2 * (py - 22 * math.sin(i / 10 * math.pi))) for i, (px, py) in enumerate(leaf)]
        lower = [(2 * px, 2 * (py + 10 * math.sin(i / 10 * math.pi))) for i, (px, py) in enumerate(leaf)]
        d.polygon(upper + lower[::-1], fill=255)
    mask = np.asarray(pil.resize((W, H), Image.LANCZOS), dtype=np.float32) / 255
    blend(img, mask, '#1f5a4a')
    save_png(img, 'beach.png')


def mountains2():
    img = vgradient([(0, '#2d1b4e'), (0.55, '#e38b8b'), (0.7, '#f6c28b')], banded=10)
    glow(img, W * 0.3, H * 0.36, 1, '#ffffff', 0, core=(70, '#fde7b0'))
    cols = ['#c27a93', '#93587f', '#6a3f6b', '#452a55', '#2a1a3d']
    for i, col in enumerate(cols):
        c = ridge(40 + i, 560 + i * 115, 130 - i * 18, rough=0.42, octaves=4)
        fill_below(img, c, col)
    save_png(img, 'mountains2.png')


def rainy():
    img = vgradient([(0, '#3c4a5c'), (0.6, '#8a9bab'), (1, '#a9b6c2')], banded=8)
    for i, col in enumerate(['#6d7f90', '#56687a', '#405263', '#2c3b4a']):
        fill_below(img, ridge(60 + i, 640 + i * 110, 60 - i * 8, rough=0.4, octaves=4), col)
    pil = Image.new('L', (W, H), 0)
    d = ImageDraw.Draw(pil)
    rng = np.random.default_rng(9)
    for _ in range(420):
        x, y = rng.uniform(-200, W), rng.uniform(-100, H)
        ln = rng.uniform(30, 70)
        d.line([(x, y), (x + ln * 0.25, y + ln)], fill=int(rng.uniform(70, 140)), width=2)
    blend(img, np.asarray(pil, dtype=np.float32) / 255 * 0.55, '#dde6ee')
    save_png(img, 'rainy.png', colours=40)


def space():
    img = vgradient([(0, '#05060f'), (0.6, '#111a3a'), (1, '#1f1a45')], banded=10)
    rng = np.random.default_rng(5)
    pil = Image.new('L', (W, H), 0)
    d = ImageDraw.Draw(pil)
    for _ in range(700):
        x, y = rng.uniform(0, W), rng.uniform(0, H)
        r = rng.choice([0.8, 1.2, 1.8], p=[0.7, 0.25, 0.05])
        d.ellipse([x - r, y - r, x + r, y + r], fill=int(rng.uniform(120, 255)))
    blend(img, np.asarray(pil, dtype=np.float32) / 255, '#ffffff')
    cx, cy, r = W * 0.78, H * 0.72, 260
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    d2 = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
    disk = np.clip(r - d2 + 0.5, 0, 1)
    bands = np.floor(((yy - cy) / r + 1) * 5) % 3
    planet = np.where(bands[..., None] == 0, hexrgb('#7c5cd6'), np.where(bands[..., None] == 1, hexrgb('#5d43b3'), hexrgb('#9b7be6')))
    shade = np.clip(((xx - cx) + (yy - cy)) / (1.4 * r), 0, 1)[..., None]
    planet = planet * (1 - 0.55 * shade)
    img[:] = img * (1 - disk[..., None]) + planet * disk[..., None]
    rx = (xx - cx) / (r * 1.7)
    ry = (yy - cy + (xx - cx) * 0.18) / (r * 0.28)
    e = np.sqrt(rx ** 2 + ry ** 2)
    ring_m = np.clip(1 - np.abs(e - 1) * 18, 0, 1) * ~((d2 < r) & (ry < 0))
    blend(img, ring_m * 0.85, '#d8c9ff')
    save_png(img, 'space.png', colours=40)


def app_icon():
    s = 256
    pil = Image.new('RGBA', (s * 4, s * 4), (0, 0, 0, 0))
    d = ImageDraw.Draw(pil)
    d.rounded_rectangle([0, 0, s * 4 - 1, s * 4 - 1], radius=220, fill=(238, 119, 17, 255))
    d.rounded_rectangle([0, s * 2, s * 4 - 1, s * 4 - 1], radius=220, fill=(223, 93, 7, 255))
    d.rectangle([0, s * 2, s * 4 - 1, s * 3], fill=(223, 93, 7, 255))
    d.ellipse([232, 232, 792, 792], outline=(255, 255, 255, 255), width=64)
    d.line([(512, 512), (512, 340)], fill=(255, 255, 255, 255), width=56)
    d.line([(512, 512), (640, 600)], fill=(255, 255, 255, 255), width=56)
    d.ellipse([480, 480, 544, 544], fill=(255, 255, 255, 255))
    icon = pil.resize((s, s), Image.LANCZOS)
    icon.save(os.path.join(OUT, 'app-icon.png'), optimize=True)
    print('app-icon.png', os.path.getsize(os.path.join(OUT, 'app-icon.png')))
    # The same drawing at the size the pages' <link rel="icon"> asks for.
    favicon = pil.resize((32, 32), Image.LANCZOS)
    favicon.save(os.path.join(OUT, 'favicon.png'), optimize=True)
    print('favicon.png', os.path.getsize(os.path.join(OUT, 'favicon.png')))


if __name__ == '__main__':
    os.makedirs(os.path.join(OUT, 'backgrounds'), exist_ok=True)
    for draw in (forest, ocean, mountains, desert, clock_out, beach, mountains2, rainy, space, app_icon):
        draw()
