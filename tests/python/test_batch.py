"""velmora.batch.filter_files: on a Dask cluster of two worker processes and on
the local process pool, each output the bytes of one frame of a Session run
here on the same files; failures by name, no output left for them."""

import os

import numpy as np
import pytest
from PIL import Image

import velmora
from velmora.batch import filter_files


def make_photos(folder, count, images):
    triples = []
    for i in range(count):
        input, guide = images(48 + 4 * (i % 3), 64, 12 + (i % 3), 16)
        Image.fromarray(input).save(folder / f"in{i}.png")
        Image.fromarray(guide).save(folder / f"guide{i}.png")
        triples.append((str(folder / f"in{i}.png"), str(folder / f"guide{i}.png"), str(folder / f"out{i}.png")))
    return triples


def single_run(triple, **options):
    input, guide = (np.asarray(Image.open(path).convert("RGB")) for path in triple[:2])
    with velmora.Session() as session:
        return session.filter(input, guide, **options)


def written(path):
    with Image.open(path) as image:
        return np.asarray(image)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # tornado, inside distributed
def test_a_dask_cluster_of_two_workers_gives_the_single_runs_bytes(tmp_path, images):
    distributed = pytest.importorskip("distributed")
    triples = make_photos(tmp_path, 12, images)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        assert filter_files(triples, client=client) == {}
        workers = client.run(lambda: os.getpid())
    assert len(set(workers.values())) == 2
    for triple in triples:
        np.testing.assert_array_equal(written(triple[2]), single_run(triple), err_msg=triple[2])


def test_the_local_pool_names_failures_and_leaves_nothing_of_them(tmp_path, images):
    triples = make_photos(tmp_path, 3, images)
    (tmp_path / "broken.png").write_bytes(b"no image")
    large_guide, _ = images(96, 128, 12, 16)
    Image.fromarray(large_guide).save(tmp_path / "large.png")
    triples += [
        (str(tmp_path / "broken.png"), triples[0][1], str(tmp_path / "out_broken.png")),
        (triples[0][0], str(tmp_path / "missing.png"), str(tmp_path / "out_missing.png")),
        (triples[1][0], str(tmp_path / "large.png"), str(tmp_path / "out_large.png")),
    ]
    failures = filter_files(triples, model="colour", radius=2, processes=2)
    assert sorted(failures) == sorted([str(tmp_path / "broken.png"), triples[0][0], triples[1][0]])
    assert "cannot identify image file" in failures[str(tmp_path / "broken.png")]
    assert "missing.png" in failures[triples[0][0]]
    assert "guide 128x96 is larger than the input" in failures[triples[1][0]]
    names = sorted(os.listdir(tmp_path))
    assert [name for name in names if name.startswith("out")] == ["out0.png", "out1.png", "out2.png"]
    assert not [name for name in names if name.startswith(".velmora-")]
    for triple in triples[:3]:
        np.testing.assert_array_equal(written(triple[2]), single_run(triple, model="color", radius=2))


def test_the_grid_model_and_its_options_reach_the_workers(tmp_path, images):
    triples = make_photos(tmp_path, 2, images)
    options = {"model": "bilateral-grid", "grid_cell": 4, "grid_bins": 6, "smoothness": 2.0}
    assert filter_files(triples, processes=1, **options) == {}
    for triple in triples:
        np.testing.assert_array_equal(written(triple[2]), single_run(triple, **options))


def test_unknown_options_are_refused_before_any_photo():
    with pytest.raises(TypeError, match="unknown options colour_model"):
        filter_files([("a.png", "b.png", "c.png")], colour_model=True)
    with pytest.raises(ValueError, match=r"each triple is \(input, guide, output\)"):
        filter_files([("a.png", "b.png")])
