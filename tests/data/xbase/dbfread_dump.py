#!/usr/bin/python3
"""Prints a table's live rows, read by an independent reader (dbfread), one
line per row with tab-separated values normalised the way the engine's tests
normalise theirs: text without trailing blanks, memo text without trailing
white space, numbers with 15 significant digits, dates ISO, date-times
rounded to the second, logical values true/false, null as an empty value.
Usage: dbfread_dump.py TABLE ENCODING"""
import datetime
import decimal
import sys

import dbfread


def text(v, ftype):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, (float, decimal.Decimal)):
        return "%.15g" % float(v)
    if isinstance(v, datetime.datetime):
        v = v + datetime.timedelta(microseconds=500000)
        return v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, datetime.date):
        return v.strftime("%Y-%m-%d")
    if isinstance(v, bytes):
        return v.hex()
    if ftype == "M":
        # dbfread reads a dBase IV memo 8 bytes past its stored length; those
        # bytes are the block's padding.
        v = v.rstrip(" \r\n\t\x00")
    else:
        v = v.rstrip(" ")
    return v.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def main():
    t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], char_decode_errors="replace", recfactory=list)
    types = [f.type for f in t.fields]
    out = sys.stdout
    for rec in t:
        vals = [text(v, ty) for (_, v), ty in zip(rec, types) if ty != "0"]
        out.write("\t".join(vals) + "\n")


main()
