"""The Python module against the tool and the C++ picture reader, printed as ratios.

    /usr/bin/python3 bench/python_bench.py BUILD_DIR MEDIA

MEDIA must be indexed and hold at least 1000 pictures.
  1. 1000 pictures in order through Media.pictures(format="yuv") against
     `zemidx decode MEDIA 0 --count 1000 -o` a YUV4MPEG2 file in /dev/shm (best of 3).
  2. 300 random pictures through Media.picture(n, "yuv") against the same pictures, in
     the same order, through the C++ picture reader in one process (best of 3).
"""
import os
import random
import subprocess
import sys
import tempfile
import time

build, media_path = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(build, "python"))
import zemmpgidx  # noqa: E402


def best(runs, fn):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


media = zemmpgidx.open(media_path, build=False)
count = len(media)
assert count >= 1000, "the benchmark stream has %d pictures, fewer than 1000" % count
media.picture(0, "yuv")  # libav loaded, decoder open


def python_in_order():
    for _ in media.pictures(0, 1000, format="yuv"):
        pass


shm = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
y4m = os.path.join(shm, "python_bench.%d.y4m" % os.getpid())


def cli_in_order():
    subprocess.run([os.path.join(build, "zemidx"), "--quiet", "decode", media_path, "0", "--count", "1000",
                    "-o", y4m], check=True, stdout=subprocess.DEVNULL)


try:
    t_py = best(3, python_in_order)
    t_cli = best(3, cli_in_order)
finally:
    if os.path.exists(y4m):
        os.remove(y4m)
print("1000 pictures in order:  Python pictures(yuv) %.3f s, zemidx decode -o y4m %.3f s" % (t_py, t_cli))
print("ratio Python in order / zemidx decode: %.2f (goal: at most 1.1)" % (t_py / t_cli))

rng = random.Random(12345)
picks = [rng.randrange(count) for _ in range(300)]
with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
    f.write("\n".join(map(str, picks)))
    listing = f.name


def python_random():
    for n in picks:
        media.picture(n, "yuv")


def cpp_random():
    out = subprocess.run([os.path.join(build, "bench", "bench_picture_list"), media_path, listing], check=True,
                         stdout=subprocess.PIPE).stdout
    return float(out)


try:
    t_pyr = best(3, python_random)
    t_cpp = min(cpp_random() for _ in range(3))
finally:
    os.remove(listing)
print("300 random pictures:     Python picture(n, yuv) %.3f s (%.2f ms each), C++ picture reader %.3f s (%.2f ms each)"
      % (t_pyr, t_pyr * 1000 / len(picks), t_cpp, t_cpp * 1000 / len(picks)))
print("ratio Python random / C++ picture reader: %.2f (goal: at most 1.2)" % (t_pyr / t_cpp))
