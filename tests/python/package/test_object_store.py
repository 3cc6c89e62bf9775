"""Catalogs and batch outputs in a folder and in an S3 bucket (moto's server on loopback, behind a
proxy that injects faults): the same commands and functions give the same tables on both, writes
are whole or absent, a second writer is refused, and a store that cannot be used is one line."""

from __future__ import annotations

import json
import os
import signal
import socket
import sys
import threading
import time

import pytest

pa = pytest.importorskip("pyarrow")
pytest.importorskip("pyarrow.parquet")

import s3_store  # noqa: E402
from batch_catalog import generated_day, write_day  # noqa: E402
from s3_store import ACCESS_KEY, DENIED_KEY, SECRET_KEY, Fault  # noqa: E402
from test_array_path import columns_of  # noqa: E402
from test_catalog import INPUTS, MIDNIGHT, shifted_market  # noqa: E402

from korvel_vorn import Session, batch  # noqa: E402
from korvel_vorn.catalog import days, read_span  # noqa: E402
from korvel_vorn.catalog.read import exchanges_and_symbols  # noqa: E402
from korvel_vorn.catalog.write import write_lists  # noqa: E402
from korvel_vorn.cli import main  # noqa: E402
from korvel_vorn.storage import open_store  # noqa: E402
from korvel_vorn.storage_error import StorageError  # noqa: E402
from korvel_vorn.write_lock import LOCK_NAME, LockedError, holding  # noqa: E402

# The loopback S3 server's fixtures, used by name below.
s3_server, s3_env, where = s3_store.s3_server, s3_store.s3_env, s3_store.where

EXCHANGE = "test-ex"
SYMBOLS = ("AAAUSDT", "BBBUSDT")
DAYS = ("2024-03-01", "2024-03-02")


def visible(root):
    """Every file a reader of the Hive tree takes (no '.' or '_' name on its path)."""
    return sorted(name for name, is_dir in open_store(root).children_deep("")
                  if not is_dir and not any(part.startswith((".", "_")) for part in name.split("/")))


def same_lists(a, b):
    import numpy as np

    return a.keys() == b.keys() and all(
        a[k].keys() == b[k].keys() and all(np.array_equal(a[k][c], b[k][c]) for c in a[k]) for k in a)


def same_table(a, b):
    return a.schema.equals(b.schema) and a.num_rows == b.num_rows and a.to_pandas().equals(b.to_pandas())


@pytest.fixture(scope="module")
def market():
    return shifted_market()


@pytest.fixture(scope="module")
def reference(market, tmp_path_factory):
    """The market written into a local catalog: what every other root must read back."""
    root = tmp_path_factory.mktemp("reference")
    write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    return root


def test_catalog_written_and_read_as_in_a_local_folder(where, market, reference):
    root = where("catalog")
    first = write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert len(first.written) == 12 and not first.unchanged
    assert visible(root) == visible(str(reference))
    assert days(root, "binance-um", "BTCUSDT") == ["2023-12-31", "2024-01-01"]
    assert exchanges_and_symbols(root) == [("binance-um", "BTCUSDT")]
    assert same_lists(read_span(root, "binance-um", "BTCUSDT"), read_span(reference, "binance-um", "BTCUSDT"))
    span = (MIDNIGHT - 60_000, MIDNIGHT + 60_000)
    assert same_lists(read_span(root, "binance-um", "BTCUSDT", *span), read_span(reference, "binance-um", "BTCUSDT", *span))
    again = write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert not again.written and again.unchanged == first.written
    assert not open_store(root).is_file(LOCK_NAME)
    loaded, local = Session(), Session()
    assert loaded.load_catalog(root, exchange="binance-um", symbol="BTCUSDT") == \
        local.load_catalog(reference, exchange="binance-um", symbol="BTCUSDT")


def test_the_commands_on_a_root(where, market, tmp_path, capsys):
    source = tmp_path / "market.json"
    source.write_text(json.dumps(market))
    root = where("converted")
    assert main(["convert", str(source), "--catalog", root, "--exchange", "binance-um", "--symbol", "BTCUSDT"]) == 0
    assert f"catalog {root}: binance-um BTCUSDT, 2 day(s)" in capsys.readouterr().err
    assert main(["catalog", root]) == 0
    listing = capsys.readouterr().out
    assert listing.startswith("binance-um BTCUSDT: 2 day(s), 2023-12-31 to 2024-01-01")
    at = str(MIDNIGHT + 120_000)
    assert main(["frame", str(source), "--symbol", "BTCUSDT", "--at", at]) == 0
    from_file = capsys.readouterr().out
    assert main(["frame", "--catalog", root, "--exchange", "binance-um", "--symbol", "BTCUSDT", "--at", at]) == 0
    assert capsys.readouterr().out == from_file


def _batch_catalog(root):
    for s, symbol in enumerate(SYMBOLS):
        for d, day in enumerate(DAYS):
            write_day(root, EXCHANGE, symbol, day, generated_day(day, seed=10 * s + d, trades=600, hours=(1, 3)))


@pytest.fixture(scope="module")
def batch_reference(tmp_path_factory):
    root = tmp_path_factory.mktemp("batch")
    _batch_catalog(str(root / "catalog"))
    out = str(root / "out")
    assert batch.run(batch.plan(str(root / "catalog"), EXCHANGE, SYMBOLS, DAYS[0], DAYS[-1]), out,
                     progress=False).ok
    return {t: batch.read(out, t, form="arrow") for t in batch.TABLES}


def _dead_lock() -> bytes:
    """The lock of a run killed on this host: its process is gone (Windows, where a process is not
    probed, knows it by the lock's age)."""
    renewed = time.time() - (86_400 if sys.platform == "win32" else 0)
    return json.dumps({"owner": "x", "what": "a killed run", "host": socket.gethostname(), "pid": 2 ** 22 + 7,
                       "since": renewed, "renewed": renewed}).encode()


def expected_partitions():
    return sorted(f"{t}/exchange={EXCHANGE}/symbol={s}/date={d}/part-0.parquet"
                  for t in ("bars", "footprint", "book") for s in SYMBOLS for d in DAYS)


def test_batch_from_a_root_to_a_root(where, batch_reference):
    catalog, out = where("catalog"), where("out")
    _batch_catalog(catalog)
    jobs = batch.plan(catalog, EXCHANGE, SYMBOLS, DAYS[0], DAYS[-1])
    open_store(out).write_bytes(LOCK_NAME, _dead_lock())  # a run killed before it wrote anything
    report = batch.run(jobs, out, progress=False)
    assert report.ok, [r["error"] for r in report.failed]
    assert visible(out) == expected_partitions()
    assert not open_store(out).is_file(LOCK_NAME)
    for table, expected in batch_reference.items():
        assert same_table(batch.read(out, table, form="arrow"), expected)
    again = batch.run(jobs, out, progress=False)
    assert again.skipped == len(jobs) and not again.reports


def test_a_killed_worker_on_a_cluster_writing_to_the_bucket(s3_env, batch_reference):
    pytest.importorskip("distributed")
    bucket = s3_env.new_bucket()
    catalog, out = f"s3://{bucket}/catalog", f"s3://{bucket}/out"
    _batch_catalog(catalog)
    client = batch.local_cluster(2)
    try:
        result = {}
        runner = threading.Thread(target=lambda: result.update(report=batch.run(
            batch.plan(catalog, EXCHANGE, SYMBOLS, DAYS[0], DAYS[-1]), out, client, progress=False)))
        runner.start()
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and time.monotonic() < deadline and runner.is_alive():
            busy = [w for w, tasks in client.processing().items() if tasks]
            if busy:
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed = pid
            time.sleep(0.01)
        runner.join(120)
        assert not runner.is_alive() and killed is not None
        assert result["report"].ok, [r["error"] for r in result["report"].failed]
    finally:
        cluster = client.cluster
        client.close()
        cluster.close()
    assert visible(out) == expected_partitions()
    assert len([k for k in s3_env.keys(bucket, "out/_manifest/") if k.endswith(".json")]) == len(SYMBOLS) * len(DAYS)
    for table, expected in batch_reference.items():
        assert same_table(batch.read(out, table, form="arrow"), expected)


def test_a_worker_that_cannot_reach_the_store_fails_each_job_once(s3_env, monkeypatch):
    bucket = s3_env.new_bucket()
    catalog, out = f"s3://{bucket}/catalog", f"s3://{bucket}/out"
    _batch_catalog(catalog)
    jobs = batch.plan(catalog, EXCHANGE, SYMBOLS, DAYS[0], DAYS[-1])
    s3_env.rules.faults.append(Fault("GET", "/catalog/", status=503))  # reads of the catalog fail
    report = batch.run(jobs, out, progress=False, workers=2)
    assert len(report.reports) == len(jobs) == len(report.failed)
    for failed in report.failed:
        error = failed["error"]
        assert f"{catalog}/" in error and ("503" in error or "service" in error.lower()), error
    assert visible(out) == []
    s3_env.rules.faults.clear()
    assert batch.run(jobs, out, progress=False).ok
    assert visible(out) == expected_partitions()


def test_a_refused_upload_leaves_no_partition_and_the_next_run_resumes(s3_env, market):
    bucket = s3_env.new_bucket()
    root = f"s3://{bucket}/catalog"
    broken = "trades/exchange=binance-um/symbol=BTCUSDT/date=2024-01-01/"
    s3_env.rules.faults.append(Fault("PUT", broken, status=503))
    with pytest.raises(StorageError) as failed:
        write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert str(failed.value).startswith(f"{root}/{broken}part-0.parquet:")
    keys = s3_env.keys(bucket)
    assert not [k for k in keys if broken in k or k.endswith("trades/exchange=binance-um/symbol=BTCUSDT/2024-01-01.json")]
    assert f"catalog/{LOCK_NAME}" not in keys
    s3_env.rules.faults.clear()
    resumed = write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert ("trades", "2024-01-01") in resumed.written and resumed.unchanged  # what was whole stays
    assert days(root, "binance-um", "BTCUSDT") == ["2023-12-31", "2024-01-01"]


def test_slow_answers_are_waited_for_and_a_stalled_store_is_an_error(s3_env, market, reference, monkeypatch):
    bucket = s3_env.new_bucket()
    root = f"s3://{bucket}/catalog"
    write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    s3_env.rules.faults.append(Fault("GET", "/catalog/trades/", delay=0.3, times=2))
    assert same_lists(read_span(root, "binance-um", "BTCUSDT"), read_span(reference, "binance-um", "BTCUSDT"))
    monkeypatch.setenv("KORVEL_VORN_S3_REQUEST_TIMEOUT", "0.5")
    monkeypatch.setenv("KORVEL_VORN_S3_ATTEMPTS", "1")
    s3_env.rules.faults[:] = [Fault("GET", "/catalog/trades/", delay=3.0)]
    started = time.monotonic()
    with pytest.raises(StorageError, match=f"^{root}/trades/"):
        read_span(root, "binance-um", "BTCUSDT")
    assert time.monotonic() - started < 10


def test_a_second_writer_is_refused_and_a_dead_ones_lock_taken_over(where, market):
    root = where("catalog")
    with holding(root, "a test run"), pytest.raises(LockedError, match=r"by a test run on .*this run is refused"):
        write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert visible(root) == []
    open_store(root).write_bytes(LOCK_NAME, _dead_lock())
    assert write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS).written
    assert not open_store(root).is_file(LOCK_NAME)


def test_two_writers_at_once_one_refused_and_the_catalog_whole(s3_env, market, reference):
    bucket = s3_env.new_bucket()
    root = f"s3://{bucket}/catalog"
    outcomes: list[object] = []

    def write() -> None:
        try:
            outcomes.append(write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS))
        except LockedError as error:
            outcomes.append(error)

    writers = [threading.Thread(target=write) for _ in range(2)]
    for writer in writers:
        writer.start()
    for writer in writers:
        writer.join(60)
    refused = [o for o in outcomes if isinstance(o, LockedError)]
    assert len(outcomes) == 2 and len(refused) >= 1
    if len(refused) == 1:
        assert same_lists(read_span(root, "binance-um", "BTCUSDT"), read_span(reference, "binance-um", "BTCUSDT"))


def _closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


@pytest.mark.parametrize("case", ["no bucket", "wrong credentials", "no answer", "no filesystem"])
@pytest.mark.parametrize("command", ["catalog", "frame", "convert", "batch"])
def test_a_store_that_cannot_be_used_is_one_line_with_status_1(s3_env, monkeypatch, tmp_path, capsys, market,
                                                                 case, command):
    bucket = s3_env.new_bucket()
    root = f"s3://{bucket}/catalog"
    if case == "no bucket":
        root = "s3://no-such-bucket-vorn/catalog"
    elif case == "wrong credentials":
        monkeypatch.setenv("AWS_ACCESS_KEY_ID", DENIED_KEY)
    elif case == "no answer":
        monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{_closed_port()}")
        monkeypatch.setenv("KORVEL_VORN_S3_ATTEMPTS", "1")
    else:
        root = "nofs://somewhere/catalog"
    source = tmp_path / "market.json"
    source.write_text(json.dumps(market))
    argv = {
        "catalog": ["catalog", root],
        "frame": ["frame", "--catalog", root, "--exchange", "binance-um", "--symbol", "BTCUSDT", "--at", "0"],
        "convert": ["convert", str(source), "--catalog", root, "--exchange", "binance-um", "--symbol", "BTCUSDT"],
        "batch": ["batch", "--catalog", str(tmp_path / "nothing"), "--exchange", "binance-um", "--symbols", "BTCUSDT",
                  "--from", "2024-01-01", "--to", "2024-01-01", "--out", root, "--no-progress"],
    }[command]
    if command == "batch":
        write_lists(tmp_path / "nothing", "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    started = time.monotonic()
    assert main(argv) == 1
    assert time.monotonic() - started < 15
    captured = capsys.readouterr()
    lines = captured.err.strip().splitlines()
    assert len(lines) == 1, captured.err
    assert root.split("/catalog")[0] in lines[0]
    assert SECRET_KEY not in captured.err + captured.out
    if case != "no bucket":
        monkeypatch.setenv("AWS_ACCESS_KEY_ID", ACCESS_KEY)
        assert s3_env.keys(bucket) == []  # nothing half-written


def test_no_secret_in_any_output_object_or_metadata(s3_env, market, tmp_path, capsys):
    bucket = s3_env.new_bucket()
    source = tmp_path / "market.json"
    source.write_text(json.dumps(market))
    catalog, out = f"s3://{bucket}/catalog", f"s3://{bucket}/out"
    assert main(["convert", str(source), "--catalog", catalog, "--exchange", "binance-um", "--symbol", "BTCUSDT"]) == 0
    assert main(["batch", "--catalog", catalog, "--exchange", "binance-um", "--symbols", "BTCUSDT", "--from",
                 "2023-12-31", "--to", "2024-01-01", "--out", out, "--no-progress", "--workers", "1"]) == 0
    captured = capsys.readouterr()
    keys = s3_env.keys(bucket)
    assert any(k.endswith(".parquet") for k in keys) and any(k.endswith(".json") for k in keys)
    for secret in (SECRET_KEY, ACCESS_KEY, SECRET_KEY.encode().hex()):
        assert secret not in captured.out + captured.err
        for key in keys:
            assert secret.encode() not in s3_env.body(bucket, key), key


def test_credentials_in_the_url_are_refused_without_being_repeated(s3_env):
    with pytest.raises(StorageError) as refused:
        open_store(f"s3://{ACCESS_KEY}:{SECRET_KEY}@bucket/catalog")
    assert SECRET_KEY not in str(refused.value) and ACCESS_KEY not in str(refused.value)
    assert "s3://bucket/catalog" in str(refused.value)


def test_a_local_path_and_a_file_url_are_the_same_folder(tmp_path, market, reference):
    root = f"file://{tmp_path / 'catalog'}"
    write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS)
    assert (tmp_path / "catalog" / "trades").is_dir()
    assert same_lists(read_span(tmp_path / "catalog", "binance-um", "BTCUSDT"),
                      read_span(reference, "binance-um", "BTCUSDT"))


def test_fetch_into_a_root_and_again_asks_for_nothing(where, tmp_path, monkeypatch):
    from archive_mirror import Mirror
    from test_fetch import DAYS as FETCH_DAYS
    from test_fetch import FAST, SYMBOL, build_binance, statuses

    from korvel_vorn.archives import fetch

    with Mirror() as mirror:
        monkeypatch.setenv("KORVEL_VORN_BINANCE_URL", mirror.url)
        build_binance(mirror)
        reference = tmp_path / "reference"
        assert fetch("binance-um", SYMBOL, FETCH_DAYS[0], FETCH_DAYS[-1], reference, retry=FAST).exit_status == 0
        root = where("fetched")
        report = fetch("binance-um", SYMBOL, FETCH_DAYS[0], FETCH_DAYS[-1], root, cache=tmp_path / "cache", retry=FAST)
        assert report.exit_status == 0, report.summary()
        assert set(statuses(report).values()) == {"written"}
        assert visible(root) == visible(str(reference))
        assert same_lists(read_span(root, "binance-um", SYMBOL), read_span(reference, "binance-um", SYMBOL))
        again = fetch("binance-um", SYMBOL, FETCH_DAYS[0], FETCH_DAYS[-1], root, cache=tmp_path / "cache", retry=FAST)
        assert set(statuses(again).values()) == {"unchanged"}


@pytest.mark.parametrize("root, named", [
    ("s3://bucket/catalog", "s3://bucket/catalog"),
    ("s3://AKIAX:se/cr+et@bucket/catalog", "s3://bucket/catalog"),  # a secret with "/" in it
    ("gs://user:pw@bucket/x?token=abc", "gs://bucket/x"),
    ("abfs://container@account.dfs.core.windows.net/x", "abfs://container@account.dfs.core.windows.net/x"),
    ("https://user:password@host/x?sig=1", "https://host/x"),
    ("/data/catalog", "/data/catalog"),
    ("relative/catalog", "relative/catalog"),
])
def test_a_root_is_named_without_anything_secret(root, named):
    from korvel_vorn.storage_error import shown

    assert shown(root) == named


@pytest.mark.parametrize("text, reason", [
    ("When reading information for key 'k' in bucket 'b': AWS Error NO_SUCH_BUCKET during HeadObject operation: x",
     "the bucket does not exist"),
    ("AWS Error ACCESS_DENIED during HeadObject operation: No response body.", "access denied (access_denied during"),
    ("AWS Error UNKNOWN (HTTP status 403) during GetObject operation: forbidden", "access denied (unknown during"),
    ("AWS Error NETWORK_CONNECTION during HeadObject operation: curlCode: 7, Could not connect to server; Details: x",
     "the store does not answer (curlCode: 7, Could not connect to server)"),
    ("AWS Error SLOW_DOWN (HTTP status 503) during PutObject operation: Please reduce your request rate.",
     "slow_down during PutObject (HTTP 503): Please reduce your request rate."),
    ("Path does not exist 'b/k'\nmore", "Path does not exist 'b/k'"),
])
def test_a_stores_error_said_plainly(text, reason):
    from korvel_vorn.storage_error import reason_of

    assert reason_of(OSError(text)).startswith(reason)


def test_credentials_of_the_environment_are_blotted_out_of_any_message(monkeypatch):
    from korvel_vorn.storage_error import reason_of

    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", SECRET_KEY)
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", ACCESS_KEY)
    said = reason_of(OSError(f"AWS Error UNKNOWN during PutObject operation: key {ACCESS_KEY} sig {SECRET_KEY}"))
    assert SECRET_KEY not in said and ACCESS_KEY not in said and "***" in said


def test_a_scheme_pyarrow_lacks_goes_through_fsspec(market, reference):
    pytest.importorskip("fsspec")
    root = f"memory://vorn-{os.getpid()}/catalog"
    assert len(write_lists(root, "binance-um", "BTCUSDT", columns_of(market), INPUTS).written) == 12
    assert visible(root) == visible(str(reference))
    assert same_lists(read_span(root, "binance-um", "BTCUSDT"), read_span(reference, "binance-um", "BTCUSDT"))
