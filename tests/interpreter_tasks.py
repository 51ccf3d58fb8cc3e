"""Work that the tests hand to other interpreters: what runs there must be
importable there, so it lives in a module of its own."""

from tolvern_fast import FastBinaryReader


def parse_records(data, names, schema):
    """Every value of a record stream, read through FastBinaryReader one call a
    field, and how the reading ended: None, or the error's class name, message
    and the position it left."""
    reader = FastBinaryReader(data, names)
    values = []
    try:
        for fields in schema:
            for method in fields:
                values.append(getattr(reader, method)())
    except (IndexError, ValueError) as error:
        return values, (type(error).__name__, str(error), reader.position)
    return values, None
