#!/usr/bin/env python3
"""The lab's web page in a real browser: headless Chromium driven by
chromedriver (python3-selenium) against quorvin-web and two simulated
modules, as an operator and as a viewer would meet it.

    browser_test.py BUILD_DIR SCREENSHOT.png

Exits 77 (skipped) when Chromium, chromedriver or selenium is missing,
except in CI (CI=true), where that is a failure.
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402

SKIP = 77


def need(ok, why):
    if ok:
        return
    if os.environ.get("CI") == "true":
        print("FAIL: " + why + " (CI must run the browser test)")
        sys.exit(1)
    print("SKIP: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    need(False, "python3-selenium is not installed")

driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
need(os.path.exists(driver_path), "chromedriver is not installed (Debian: chromium-driver)")


def browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                "--disable-dev-shm-usage"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(driver_path), options=options)


def until(what, seconds, condition):
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        try:
            last = condition()
            if last:
                return last
        except Exception as e:  # the page is between two renders
            last = e
        time.sleep(0.05)
    raise AssertionError("%s: not within %s s (last: %r)" % (what, seconds, last))


def reading(page, module):
    return page.find_element(By.CSS_SELECTOR, '.module[data-name="%s"] .reading[data-sensor="1"]' % module)


def log_in(page, rig, user, password):
    page.get("http://127.0.0.1:%d/" % rig.port)
    until("the login form", 10, lambda: page.find_element(By.ID, "login").is_displayed())
    page.find_element(By.ID, "login-user").clear()
    page.find_element(By.ID, "login-user").send_keys(user)
    page.find_element(By.ID, "login-password").send_keys(password)
    page.find_element(By.ID, "login-button").click()


def post_from_page(page, path, body, with_token):
    """A fetch from the page itself (its session's cookie), with or without
    the page's CSRF token: the status code."""
    return page.execute_async_script(
        """const [path, body, withToken, done] = arguments;
        fetch('/api/me').then(r => r.json()).then(me => {
          const headers = {'Content-Type': 'application/json'};
          if (withToken) headers['X-CSRF-Token'] = me.csrf;
          return fetch(path, {method: 'POST', headers, body: JSON.stringify(body)});
        }).then(r => done(r.status), e => done('error ' + e));""", path, body, with_token)


def main():
    build, screenshot = sys.argv[1], sys.argv[2]
    rig = Rig(build)
    page = None
    try:
        page = browser()
        page.set_script_timeout(30)

        # The operator logs in and sees both modules live.
        log_in(page, rig, "ann", "ann-secret")
        for module in ("bath", "oven"):
            until(module + " live", 15,
                  lambda: reading(page, module).get_attribute("data-state") == "live")
        print("ok: both modules live after the operator's login")

        # The digits follow the module: each time the module's status has a
        # new reading, the page shows it within 2 s.
        for _ in range(3):
            status = rig.status("bath")
            expected = "%.1f" % status["sensors"][0]["celsius"]
            asked = time.monotonic()
            until("the page shows the reading %s" % expected, 2.0,
                  lambda: expected in reading(page, "bath").text or
                  "%.1f" % rig.status("bath")["sensors"][0]["celsius"] in reading(page, "bath").text)
            print("ok: the page showed %s within %.2f s" % (expected, time.monotonic() - asked))
            time.sleep(1.1)

        # A set point typed on the page goes out on the module's wire and
        # the record names the web account.
        box = page.find_element(By.ID, "set-bath")
        box.send_keys("31.5")
        page.find_element(By.CSS_SELECTOR, '.module[data-name="bath"] button.set').click()
        until("the outcome", 20, lambda: "31.5" in page.find_element(
            By.CSS_SELECTOR, '.module[data-name="bath"] .outcome').text)
        until("the set point's frame", 5, lambda: "*P0120013B" in rig.transcript("bath"))
        assert "*P0120013B" not in rig.transcript("oven"), "the other module got the set point"
        until("the record's row", 5, lambda: any(
            ",set," in line and "web:ann" in line and ",31.5," in line
            for line in rig.record("bath").splitlines()))
        print("ok: 31.5 on bath's wire, its record names web:ann")

        # A change without the page's token is refused, and so is one from
        # another site (the browser's Origin) with the token.
        assert post_from_page(page, "/api/modules/bath/set", {"value": "25"}, False) == 403
        cookie_page = page.get_cookie("quorvin_session")
        assert cookie_page and cookie_page["httpOnly"] and cookie_page["sameSite"] == "Strict", cookie_page
        status, _, answer = rig.request(
            "POST", "/api/modules/bath/set", {"value": "25"},
            {"Cookie": "quorvin_session=" + cookie_page["value"],
             "X-CSRF-Token": page.execute_async_script(
                 "fetch('/api/me').then(r => r.json()).then(me => arguments[0](me.csrf))"),
             "Origin": "http://evil.example"})
        assert status == 403, (status, answer)
        assert "*P012000FA" not in rig.transcript("bath"), "25 went out"
        print("ok: no token, or another Origin: refused, nothing sent")

        # Both modules, the operator's controls: the picture for the docs.
        time.sleep(2.5)
        page.save_screenshot(screenshot)

        # One module's page: its plot of the record's rows, drawn.
        page.get("http://127.0.0.1:%d/#m=bath" % rig.port)
        until("bath's page", 10, lambda: reading(page, "bath").get_attribute("data-state") == "live")
        assert not page.find_element(By.CSS_SELECTOR, '.module[data-name="oven"]').is_displayed()
        green = until("the plot's line", 10, lambda: page.execute_script(
            """const c = document.querySelector('.module[data-name="bath"] canvas.plot');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 150 && d[i] < 100) n++;
            return n;"""))
        print("ok: one module's page draws its plot (%d pixels of its line)" % green)
        page.save_screenshot(os.path.splitext(screenshot)[0] + "-module.png")
        page.get("http://127.0.0.1:%d/" % rig.port)
        until("both again", 10, lambda: reading(page, "oven").get_attribute("data-state") == "live")

        # A viewer sees no Set control, and a forged POST from the viewer's
        # own session (with its token) is refused.
        page.delete_all_cookies()
        log_in(page, rig, "vic", "vic-secret")
        until("bath live for the viewer", 15,
              lambda: reading(page, "bath").get_attribute("data-state") == "live")
        assert not page.find_element(By.ID, "set-bath").is_displayed(), "a viewer sees the Set box"
        assert post_from_page(page, "/api/modules/bath/set", {"value": "26"}, True) == 403
        print("ok: the viewer has no Set control, and its forged POST is refused")

        # The fifth bad password locks the name: then even the right one is
        # refused, and the page says why.
        page.delete_all_cookies()
        for i in range(5):
            log_in(page, rig, "vic", "wrong-%d" % i)
            until("the refusal", 10, lambda: "Wrong name or password" in
                  page.find_element(By.ID, "login-error").text)
        log_in(page, rig, "vic", "vic-secret")
        until("the lock", 10, lambda: "Too many wrong passwords" in
              page.find_element(By.ID, "login-error").text)
        assert "vic locked" in open(rig.web_log).read(), "the lock is not in the log"
        print("ok: the fifth bad password locks the name, and the log says so")

        # A module that is lost shows as lost, never with its last number.
        log_in(page, rig, "ann", "ann-secret")
        until("oven live", 15, lambda: reading(page, "oven").get_attribute("data-state") == "live")
        rig.kill("oven")
        until("oven shown as lost", 10, lambda: reading(page, "oven").get_attribute("data-state") == "dead")
        text = reading(page, "oven").text
        assert "°C" not in text and "lost" in text, text
        assert reading(page, "bath").get_attribute("data-state") == "live"
        print("ok: the killed module shows as lost: %r" % text.replace("\n", " / "))

        # quorvin-web itself gone: the page says the connection is lost.
        rig.kill("web")
        until("the banner", 10, lambda: "connection to quorvin-web is lost" in
              page.find_element(By.ID, "banner").text)
        assert reading(page, "bath").get_attribute("data-state") == "dead"
        print("ok: quorvin-web gone: the page says so and shows no number as live")
    finally:
        if page:
            page.quit()
        rig.close()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
