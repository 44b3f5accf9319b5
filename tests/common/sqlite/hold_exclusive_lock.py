"""Holds an exclusive lock on an SQLite file until stdin closes.

Usage: hold_exclusive_lock.py DB
Prints "locked" once the lock is held; a write is made inside the lock and
rolled back at the end, so nothing of it may ever be seen in the file.
"""
import signal
import sqlite3
import sys

signal.alarm(90)  # never outlive a test run that forgot us
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
db.execute("INSERT INTO t VALUES (-1)")
print("locked", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")
db.close()
