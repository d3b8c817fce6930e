"""Several Media objects used from several threads at once give what one thread gets,
and a long loop over pictures keeps the resident size flat."""
import hashlib
import random
import threading

import zemmpgidx


def work(path, seed):
    """The MD5 of pictures in a shuffled order, coded frames and audio of one Media."""
    out = []
    with zemmpgidx.open(path) as media:
        order = list(range(len(media)))
        random.Random(seed).shuffle(order)
        for n in order[:40]:
            out.append(("p", n, hashlib.md5(b"".join(p.tobytes() for p in media.picture(n, "yuv"))).hexdigest()))
            out.append(("f", n, hashlib.md5(media.coded_frame(n)).hexdigest()))
        out.append(("a", hashlib.md5(media.audio(0, 0, 48000).tobytes()).hexdigest()))
    return out


def test_four_threads_give_the_results_of_one(stream):
    paths = [stream("ps_open_gop.vob"), stream("ps_422.vob")]
    jobs = [(paths[i % 2], i) for i in range(4)]
    expected = [work(p, s) for p, s in jobs]
    results = [None] * len(jobs)
    errors = []

    def run(i):
        try:
            results[i] = work(*jobs[i])
        except Exception as e:  # reported below, with the thread's number
            errors.append((i, e))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == expected


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_ten_thousand_pictures_keep_the_resident_size_flat(stream):
    with zemmpgidx.open(stream("ps_open_gop.vob")) as media:
        rounds = 10000 // len(media) + 1
        for _ in range(10):  # warm: decoder, caches, allocator
            for p in media.pictures(format="gray"):
                pass
        before = resident_kib()
        count = 0
        for _ in range(rounds):
            for p in media.pictures(format="gray"):
                count += 1
        grown = resident_kib() - before
    assert count >= 10000
    assert grown < 8 * 1024, "resident size grew by %d KiB over %d pictures" % (grown, count)
