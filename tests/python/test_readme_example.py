"""The README's Python example runs as written, on a photograph read by PIL,
in a process with no EGL platform or window system named."""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

import velmora

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
README = os.path.join(ROOT, "README.md")
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import readme_example as readme_examples  # noqa: E402  (the extraction scripts/test uses)


def readme_example():
    return readme_examples.example("python", README)


def test_the_readme_example(tmp_path, monkeypatch, images, headless_environment):
    input, _ = images(240, 320, 60, 80)
    Image.fromarray(input).save(tmp_path / "photo.jpg", quality=95)
    (tmp_path / "example.py").write_text(readme_example())
    monkeypatch.chdir(tmp_path)
    run = subprocess.run([sys.executable, "example.py"], env=headless_environment,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with Image.open("photo_warm.jpg") as written:
        result = np.asarray(written)
    assert result.shape == input.shape
    # A warm grade: more red than the photo, less blue.
    photo = np.asarray(Image.open("photo.jpg")).astype(float)
    assert result[..., 0].mean() > photo[..., 0].mean() and result[..., 2].mean() < photo[..., 2].mean()


def test_a_pil_image_is_taken_as_its_pixels(images):
    input, guide = images(30, 40, 10, 10, channels=4)
    expected = velmora.guided_upsample(input, guide)
    np.testing.assert_array_equal(velmora.guided_upsample(Image.fromarray(input), Image.fromarray(guide)), expected)
