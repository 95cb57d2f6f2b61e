"""One page of a made-up statement, for the long-statement bench, as
tab-separated text for pango-view (a monospace font, each column at a fixed
tab stop) or as HTML for wkhtmltopdf.
    command -p python3 bench/long_page.py text|html
"""
import random
import sys

HEADER = ["Date", "Description", "Paid out", "Paid in", "Balance"]
SHOPS = ["Corner Grocer", "Rail Tickets", "Salary Acme Ltd", "Book Nook", "Fuel Station", "Cafe Lumen",
         "Water Board"]


def rows(months):
    random.seed(7)
    balance = 1500.00
    out = [["01/03/2024", "Balance brought forward", "", "", "%.2f" % balance]]
    for day, month in [(d, m) for m in range(3, 3 + months) for d in range(2, 29)]:
        shop = random.choice(SHOPS)
        income = shop.startswith("Salary")
        amount = 1200.00 if income else round(random.uniform(3, 90), 2)
        balance += amount if income else -amount
        out.append(["%02d/%02d/2024" % (day, month), shop, "" if income else "%.2f" % amount,
                    "%.2f" % amount if income else "", "%.2f" % balance])
    return out, balance


def text():
    stops = [0, 16, 48, 64, 80]

    def line(values):
        s, col = "", 0
        for stop, value in zip(stops, values):
            if not value:
                continue
            while col < stop:
                s += "\t"
                col = (col // 8 + 1) * 8
            s += value
            col += len(value)
        return s

    body, closing = rows(1)
    lines = ["Northgate Savings Bank - Current account statement", "Account 12345678", "", line(HEADER)]
    lines += [line(r) for r in body]
    lines += ["", line(["Closing balance", "", "", "", "%.2f" % closing])]
    return "\n".join(lines) + "\n"


def html():
    body, closing = rows(3)
    cells = lambda tag, r: "<tr>" + "".join("<%s>%s</%s>" % (tag, v, tag) for v in r) + "</tr>"
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
            "body{font-family:sans-serif;font-size:11px} table{border-collapse:collapse;width:100%}"
            "td,th{text-align:left;padding:2px 6px} td:nth-child(n+3),th:nth-child(n+3){text-align:right}"
            "</style></head><body><h3>Northgate Savings Bank</h3><p>Current account statement</p><table>"
            + cells("th", HEADER) + "".join(cells("td", r) for r in body)
            + "</table><p>Closing balance %.2f</p></body></html>\n" % closing)


if __name__ == "__main__":
    sys.stdout.write(text() if sys.argv[1:] == ["text"] else html())
