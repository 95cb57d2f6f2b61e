#!/usr/bin/python3
"""Makes the test statements: synthetic bank statements written by ReportLab,
each with the CSV the export run must give for it (the generator's own data is
the expected answer, so the fixtures check the reader, not themselves).

    /usr/bin/python3 tools/make_statements.py OUT_DIR            # the fixtures
    /usr/bin/python3 tools/make_statements.py OUT_DIR --bench    # 1, 10 and 100 pages

Run it with Debian's interpreter: python3-reportlab is a Debian package.
Output is deterministic (ReportLab's invariant mode).
"""
import random
import sys
from pathlib import Path

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
PAYEES = [("DD", "Riverside Energy"), ("DEB", "Greenleaf Grocers"), ("SO", "Rent Highgate Property"),
          ("DEB", "Kettle & Crumb Bakery"), ("ATM", "Cash machine Station Rd"), ("DD", "Cobalt Mobile"),
          ("DEB", "Mammoth Warehouse Wembley"), ("DEB", "Hartley Cinema"), ("DD", "Saltmarsh Water")]
INCOME = [("CR", "Salary Marlow Engineering"), ("CR", "Refund Bluebell Launderette"),
          ("BGC", "Transfer from W Moss")]

# Column right edges (money) and left edges (text), in points.
X_DATE, X_TYPE, X_DETAILS = 40, 115, 160
R_IN, R_OUT, R_BAL = 410, 480, 555
ROW_H = 15
DETAIL_H = 11  # details that run over several lines: the step between them


def money(v):
    s = f"{abs(v):,.2f}"
    return ("-" if v < 0 else "") + s


def csv_amount(v):
    return "" if v is None else f"{v:.2f}"


def csv_text(s):
    return '"' + s.replace('"', '""') + '"' if any(c in s for c in ',"\n\r') else s


def make_rows(seed, count, opening, year=2024, month=5):
    rng = random.Random(seed)
    rows, bal = [], opening
    for i in range(count):
        day = 1 + (i * 27) // max(1, count - 1)
        if rng.random() < 0.25:
            kind, details = rng.choice(INCOME)
            amt = round(rng.uniform(10, 2500), 2)
            bal = round(bal + amt, 2)
            rows.append((f"{day} {MONTHS[month - 1]} {year}", kind, details, amt, None, bal))
        else:
            kind, details = rng.choice(PAYEES)
            amt = round(rng.uniform(2, 400), 2)
            bal = round(bal - amt, 2)
            rows.append((f"{day} {MONTHS[month - 1]} {year}", kind, details, None, amt, bal))
    return rows


def header(c, y, balance=True):
    c.setFont("Helvetica-Bold", 9)
    c.drawString(X_DATE, y, "Date")
    c.drawString(X_TYPE, y, "Type")
    c.drawString(X_DETAILS, y, "Details")
    c.drawRightString(R_IN, y, "Paid in")
    c.drawRightString(R_OUT, y, "Paid out")
    if balance:
        c.drawRightString(R_BAL, y, "Balance")
    c.setFont("Helvetica", 9)


def printed_date(text):
    d, m, y = text.split()
    return f"{int(d):02d} {m} {y}"


def statement(path, rows, opening, closing, *, newest_first=False, total_in=None, total_out=None,
              per_page=40, bank="Thistledown Savings Bank", balance=True, password=None):
    enc = None
    if password is not None:
        from reportlab.lib import pdfencrypt
        enc = pdfencrypt.StandardEncryption(password, canPrint=1, strength=128)
    c = canvas.Canvas(str(path), pagesize=A4, invariant=1, encrypt=enc)
    c.setTitle("Statement of account")
    shown = list(reversed(rows)) if newest_first else rows
    pages = [shown[i:i + per_page] for i in range(0, len(shown), per_page)] or [[]]
    for p, chunk in enumerate(pages):
        y = 800
        c.setFont("Helvetica-Bold", 13)
        c.drawString(X_DATE, y, bank)
        c.setFont("Helvetica", 9)
        c.drawRightString(R_BAL, y, f"Page {p + 1} of {len(pages)}")
        y -= 30
        if p == 0:
            c.drawString(X_DATE, y, "Ms Corinne Vell, 4 Gannet Way, Dunmere DM6 0AE")
            y -= 30
            c.setFont("Helvetica-Bold", 10)
            c.drawString(300, y, "Account summary")
            c.setFont("Helvetica", 9)
            for label, value in (("Opening balance", opening), ("Total paid in", total_in),
                                 ("Total paid out", total_out), ("Closing balance", closing)):
                if value is None:
                    continue
                y -= 14
                c.drawString(300, y, label)
                c.drawRightString(R_BAL, y, "£" + money(value))
            y -= 36
        header(c, y, balance)
        y -= ROW_H + 2
        for date, kind, details, pin, pout, bal in chunk:
            c.drawString(X_DATE, y, printed_date(date))
            c.drawString(X_TYPE, y, kind)
            first, *more = details.split("\n")
            c.drawString(X_DETAILS, y, first)
            if pin is not None:
                c.drawRightString(R_IN, y, money(pin))
            if pout is not None:
                c.drawRightString(R_OUT, y, money(pout))
            if balance:
                c.drawRightString(R_BAL, y, money(bal))
            for line in more:
                y -= DETAIL_H
                c.drawString(X_DETAILS, y, line)
            y -= ROW_H
        c.showPage()
    c.save()


def expected_csv(path, rows, newest_first=False, balance=True):
    lines = ["date,type,details,paid_in,paid_out,balance"]
    for date, kind, details, pin, pout, bal in (reversed(rows) if newest_first else rows):
        lines.append(",".join([date, csv_text(kind), csv_text(details.replace("\n", " ")), csv_amount(pin),
                               csv_amount(pout),
                               csv_amount(bal if balance else None)]))
    Path(path).write_text("\n".join(lines) + "\n", encoding="utf-8")


def totals(rows):
    return (round(sum(r[3] or 0 for r in rows), 2), round(sum(r[4] or 0 for r in rows), 2))


def fixtures(out):
    out.mkdir(parents=True, exist_ok=True)
    # Oldest first, one page, every summary figure: reconciled.
    rows = make_rows(1, 14, 876.50)
    tin, tout = totals(rows)
    statement(out / "oldest-first.pdf", rows, 876.50, rows[-1][5], total_in=tin, total_out=tout)
    expected_csv(out / "oldest-first.csv", rows)
    # Newest first over three pages, header repeated: reconciled.
    rows = make_rows(2, 70, 2210.15, month=6)
    tin, tout = totals(rows)
    statement(out / "newest-first-3p.pdf", rows, 2210.15, rows[-1][5], newest_first=True, total_in=tin,
              total_out=tout, per_page=30)
    expected_csv(out / "newest-first-3p.csv", rows, newest_first=True)
    # Printed total paid in 5.00 too high, no balance column: amber at best.
    rows = make_rows(3, 10, 0.0, month=7)
    tin, tout = totals(rows)
    statement(out / "totals-wrong.pdf", rows, None, None, total_in=round(tin + 5, 2), total_out=tout,
              balance=False, bank="Ashgrove & Tilney Bank")
    expected_csv(out / "totals-wrong.csv", rows, balance=False)
    # The same statement as oldest-first.pdf, encrypted with the user password "Ledger-4417".
    rows = make_rows(1, 14, 876.50)
    tin, tout = totals(rows)
    statement(out / "protected.pdf", rows, 876.50, rows[-1][5], total_in=tin, total_out=tout,
              password="Ledger-4417")
    expected_csv(out / "protected.csv", rows)
    # Details over two lines whose second line starts like a summary label
    # ("Total ...", "New Balance ...") but carries no figure: still details.
    rows, bal = [], 412.30
    for date, kind, details, pin, pout in (
            ("2 May 2024", "DEB", "Card payment to\nTotal Insurance Ltd", None, 48.20),
            ("9 May 2024", "DEB", "Card payment to\nNew Balance Athletics", None, 89.99),
            ("15 May 2024", "CR", "Salary Marlow Engineering", 1500.00, None)):
        bal = round(bal + (pin or 0) - (pout or 0), 2)
        rows.append((date, kind, details, pin, pout, bal))
    tin, tout = totals(rows)
    statement(out / "continued-details.pdf", rows, 412.30, bal, total_in=tin, total_out=tout)
    expected_csv(out / "continued-details.csv", rows)
    # A page of text without a transaction table.
    c = canvas.Canvas(str(out / "letter.pdf"), pagesize=A4, invariant=1)
    c.setFont("Helvetica", 11)
    c.drawString(40, 800, "Dear customer, your new card is on its way.")
    c.showPage()
    c.save()
    # A "scan": a page with only an image, no text layer.
    c = canvas.Canvas(str(out / "scan.pdf"), pagesize=A4, invariant=1)
    c.setFillGray(0.85)
    c.rect(40, 400, 500, 380, fill=1, stroke=0)
    c.showPage()
    c.save()


def bench(out):
    out.mkdir(parents=True, exist_ok=True)
    for pages in (1, 10, 100):
        rows = make_rows(pages, pages * 40, 1000.00)
        tin, tout = totals(rows)
        statement(out / f"bench-{pages}p.pdf", rows, 1000.00, rows[-1][5], total_in=tin, total_out=tout)


if __name__ == "__main__":
    target = Path(sys.argv[1])
    (bench if "--bench" in sys.argv[2:] else fixtures)(target)
