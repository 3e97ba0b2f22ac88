# Peer of tests/modules/HTTPProto/YHTTPCookieManagerTest.cpp.
import sys, json, email.message, urllib.request, http.cookiejar
class Response:
    def __init__(self, headers): self.headers = headers
    def info(self): return self.headers
for scenario in json.load(sys.stdin):
    jar = http.cookiejar.CookieJar()
    responses = [[]]
    for field in scenario["set"]:
        if field == "(next response)":
            responses.append([])
        else:
            responses[-1].append(field)
    for fields in responses:
        headers = email.message.Message()
        for field in fields:
            headers["Set-Cookie"] = field  # appends: one field each
        jar.extract_cookies(Response(headers), urllib.request.Request(scenario["url"]))
    for url in scenario["requests"]:
        request = urllib.request.Request(url)
        jar.add_cookie_header(request)
        sent = request.get_header("Cookie") or ""
        print(",".join(sorted(p for p in sent.split("; ") if p)))
