"""The Spanish texts the installer's pages can show, as makensis resolves them: the installer's
own strings and the Modern UI's (from the preprocessed script, where the last definition wins)
and NSIS's built-in ones (its Spanish.nlf, unless the script overrides them)."""
import re
import subprocess
from pathlib import Path

_LANG_STRING = re.compile(
    r'^LangString\s+"?(\^?\w+)"?\s+"?\$\{LANG_SPANISH\}"?\s+"((?:[^"$]|\$.)*)"',
    re.MULTILINE | re.DOTALL | re.IGNORECASE)

# NSIS's own strings of pages this installer does not have (licence, components, the
# uninstaller's folder page), which it never shows.
UNUSED_BUILT_IN = re.compile(r"^\^(Un)?(License|Components|Agree|Accept|DontAccept|Custom|UnDir)")

# Words that address the user as "usted" in NSIS's Spanish texts ("Presione Siguiente",
# "Elija el directorio", "su ordenador", "¿Está seguro…?").
FORMAL = re.compile(
    r"\b(usted|ud\.|presione|pulse|elija|seleccione|marque|desmarque|revise|espere|desea|desee|"
    r"acepta|haga|introduzca|asegúrese|cierre|su (sistema|ordenador|equipo)|está seguro)\b",
    re.IGNORECASE)


def nsis_dir():
    output = subprocess.run(["makensis", "-HDRINFO"], capture_output=True, text=True,
                            check=True).stdout
    match = re.search(r"\bNSISDIR=([^,\s]+)", output)
    if not match:
        raise RuntimeError("makensis -HDRINFO names no NSISDIR")
    return Path(match[1])


def built_in_strings(nlf):
    """{"^Name": text} of an NSIS language file (.nlf: "# ^Name" lines, each followed by its
    text, where \\r, \\n and \\t stand for those characters)."""
    lines = nlf.read_text(encoding="utf-8-sig").splitlines()
    return {line[2:].strip(): re.sub(r"\\[rnt]", " ", lines[i + 1])
            for i, line in enumerate(lines[:-1]) if line.startswith("# ^")}


def script_strings(nsi, defines):
    """{name: text} of the Spanish LangStrings of the preprocessed script."""
    result = subprocess.run(
        ["makensis", "-V1", "-NOCD", "-PPO", *[f"-D{k}={v}" for k, v in defines.items()],
         str(nsi)], capture_output=True, check=False)
    output = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0:
        raise RuntimeError(f"makensis -PPO failed ({result.returncode}): {output[-2000:]}")
    return {name: text for name, text in _LANG_STRING.findall(output)}


def shown_texts(nsi, defines):
    """{name: text} of every Spanish text the installer's and the uninstaller's pages and
    dialogs can show."""
    texts = {name: text for name, text in
             built_in_strings(nsis_dir() / "Contrib" / "Language files" / "Spanish.nlf").items()
             if not UNUSED_BUILT_IN.match(name)}
    texts.update(script_strings(nsi, defines))
    return texts


def formal(text):
    """The first "usted" form in a text, or None."""
    match = FORMAL.search(text)
    return match[0] if match else None
