#!/usr/bin/env python3
"""Packs a folder of shards into one Kelvra archive on a Dask cluster.

Each shard (every regular file below FOLDER, in name order) is packed by a
task of its own through the kelvra module into a block container of one
member, named by the shard's path below FOLDER and holding its mode and
modification time, as the programs pack a file (containers are made even
of one block). The folders below FOLDER (empty ones too) and the symbolic
links there are packed as the programs pack them, with their modes and
times, into one more container, which comes first. The containers come
back to this process in order and are written one after the other into
OUTPUT: containers joined end to end are one container, so OUTPUT is one
archive that any Kelvra reader lists and extracts, its blocks decoded on
all the reader's cores (KelvraCC -T0 OUTPUT, or kelvra.Archive(OUTPUT)),
restoring the files, folders and links with their modes and times.

    dask_shards.py [--scheduler ADDRESS] [--workers N] [-l LEVEL] FOLDER OUTPUT

Without --scheduler the tasks run on a LocalCluster of worker processes on
this machine (one per core, or --workers); with it, on the cluster whose
scheduler is at ADDRESS (tcp://host:8786), whose workers must have the
kelvra module and see FOLDER at the same path (a shared file system). Each
task codes in one thread (--task-threads): the cluster's workers are the
parallelism. OUTPUT is written under a temporary name beside it and gets
its name when complete; an existing OUTPUT is replaced only with --force.
Needs Dask distributed (Debian: python3-distributed).
"""
import argparse
import io
import os
import sys
import time

import kelvra


def pack_shard(paths, names, level, variant, block_size, threads, dictionary):
    """A block container of the files, folders or links at paths, as the
    members names, with their modes and times (run by a worker)."""
    out = io.BytesIO()
    with kelvra.Archive(out, "w", level=level, threads=threads, variant=variant, block_size=block_size,
                        container=True, dictionary=dictionary) as archive:
        for path, name in zip(paths, names):
            archive.add(path, name, recursive=False)
    return out.getvalue()


def entries(folder):
    """The shards below folder, (path, member name) of every regular file,
    and the rest of its tree: every folder and symbolic link; each in name
    order."""
    files, rest = [], []
    for top, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(top, name)
            member = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path) or os.path.isdir(path):
                rest.append((path, member + ("/" if not os.path.islink(path) else "")))
            elif os.path.isfile(path):
                files.append((path, member))
    return sorted(files, key=lambda shard: shard[1]), sorted(rest, key=lambda entry: entry[1])


def pack(client, folder, output, *, level=5, variant=kelvra.DEFAULT_VARIANT, block_size=None,
         task_threads=1, dictionary=None, force=False):
    """Packs the shards below folder into output on the Dask client's
    cluster; returns (shards, input bytes, output bytes)."""
    if os.path.exists(output) and not force:
        raise FileExistsError("%s already exists (--force replaces it)" % output)
    listed, tree = entries(folder)
    if not listed:
        raise ValueError("no files below %s" % folder)
    settings = dict(level=level, variant=variant, block_size=block_size, threads=task_threads,
                    dictionary=dictionary, pure=False)
    futures = [client.submit(pack_shard, [path for path, _ in tree], [name for _, name in tree], **settings)
               ] if tree else []
    futures += client.map(pack_shard, [[path] for path, _ in listed], [[name] for _, name in listed],
                          **settings)
    temporary = "%s.%d.tmp" % (output, os.getpid())
    written = 0
    try:
        with open(temporary, "wb") as out:
            # In shard order: a container that is done ahead of its turn
            # waits on its worker, not here.
            for future in futures:
                packed = future.result()
                out.write(packed)
                written += len(packed)
                future.release()
        os.replace(temporary, output)
    except BaseException:
        client.cancel(futures)
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
    return len(listed), sum(os.path.getsize(path) for path, _ in listed), written


def main(argv=None):
    parser = argparse.ArgumentParser(description="Packs the files below FOLDER, one Dask task each, "
                                     "into one Kelvra archive OUTPUT.")
    parser.add_argument("folder", metavar="FOLDER")
    parser.add_argument("output", metavar="OUTPUT")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler of a cluster (default: a LocalCluster on this machine)")
    parser.add_argument("--workers", type=int, default=0, metavar="N",
                        help="worker processes of the LocalCluster (default: one per core)")
    parser.add_argument("-l", "--level", type=int, default=5, choices=range(10), metavar="0..9")
    parser.add_argument("--variant", default=kelvra.DEFAULT_VARIANT, choices=kelvra.VARIANTS)
    parser.add_argument("--block-size", type=int, default=None, metavar="BYTES",
                        help="input bytes per block (default: the library's, 20 MiB)")
    parser.add_argument("--task-threads", type=int, default=1, metavar="N",
                        help="coding threads of each task (default 1)")
    parser.add_argument("--dictionary", metavar="PATH", help="the word list, at this path on every worker")
    parser.add_argument("-f", "--force", action="store_true", help="replace an existing OUTPUT")
    args = parser.parse_args(argv)
    me = os.path.basename(sys.argv[0])
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("%s: Dask distributed is needed (Debian: python3-distributed)" % me, file=sys.stderr)
        return 1

    start = time.monotonic()
    cluster = None
    try:
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers or len(os.sched_getaffinity(0)), threads_per_worker=1,
                                   processes=True, dashboard_address=None)
            client = Client(cluster)
        with client:
            workers = len(client.scheduler_info()["workers"])
            count, size, packed = pack(client, args.folder, args.output, level=args.level,
                                       variant=args.variant, block_size=args.block_size,
                                       task_threads=args.task_threads, dictionary=args.dictionary,
                                       force=args.force)
    except (OSError, ValueError, kelvra.KelvraError) as e:
        print("%s: %s" % (me, e), file=sys.stderr)
        return 1
    finally:
        if cluster is not None:
            cluster.close()
    print("%s: %d shards, %d bytes -> %d bytes in %.1f s on %d workers"
          % (me, count, size, packed, time.monotonic() - start, workers), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
