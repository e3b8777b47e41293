"""The program's configuration file as a user's disk holds it: where it is, what it says, and
whether an update token can be read from it without the keyring."""
import base64
import json
import os

from program_driver import StepFailed


def config_path(appdata=None):
    """config.json under `appdata` when given, else where the program looks without APPDATA."""
    if appdata:
        base = appdata
    elif os.environ.get("APPDATA"):
        base = os.environ["APPDATA"]
    else:
        base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    return os.path.join(base, "orvanta", "config.json")


def write_config(path, document):
    """Writes `document` as a hand-edited file would hold it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=2)


def read_config(path):
    """(raw bytes, parsed document) of the file; fails the step when it is missing or no JSON."""
    try:
        with open(path, "rb") as file:
            content = file.read()
    except OSError as failure:
        raise StepFailed(f"cannot read {path}: {failure}") from failure
    try:
        return content, json.loads(content.decode("utf-8"))
    except ValueError as failure:
        raise StepFailed(f"{path} is not JSON text: {failure}") from failure


def saved_entries(path):
    """(raw bytes, the `subdomains` array) of a file in the current form."""
    content, document = read_config(path)
    entries = document.get("subdomains") if isinstance(document, dict) else None
    if not isinstance(entries, list) or (isinstance(document, dict) and "token" in document):
        raise StepFailed(f"{path} is not in the current form (an object with a "
                         f"“subdomains” array): {content[:200]!r}")
    return content, entries


def plain_forms(token):
    """The token as text, and forms that anyone could turn back into it without the keyring."""
    raw = token.encode("utf-8")
    forms = {raw, json.dumps(token).encode("utf-8")[1:-1], raw.hex().encode(),
             raw.hex().upper().encode()}
    for encoded in (base64.b64encode(raw), base64.urlsafe_b64encode(raw)):
        forms.update({encoded, encoded.rstrip(b"=")})
    return forms


def holds_readable_token(content, token):
    return any(form in content for form in plain_forms(token))
