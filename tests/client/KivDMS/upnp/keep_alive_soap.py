"""Two SOAP actions as an HTTP/1.1 player sends them, on one connection
object: the second must be answered, whether the first kept the connection
or said it closes. Arguments: the control URL, the request body file, the
SOAPACTION value. Prints each answer's status, its Connection header and
the player's local port (the same port: the same connection)."""
import http.client
import sys
import urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
body = open(sys.argv[2], "rb").read()
headers = {"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": sys.argv[3]}
connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
for _ in range(2):
    connection.request("POST", url.path, body, headers)
    answer = connection.getresponse()
    answer.read()
    print(answer.status, answer.getheader("Connection", "-"), connection.sock.getsockname()[1] if connection.sock else "-")
connection.close()
