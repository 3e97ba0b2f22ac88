"""Integration test: the printer channel through the protocol-server test
host (mode 2, in process), its virtual printer given by --printer-dir, and
print jobs sent by the driver stand-in on the job server's Unix socket.

Documents are real PDFs made by Ghostscript; what the viewer saves is
compared byte for byte and its pages counted by pdfinfo. The host's path
comes from VKP_SERVER_TEST_HOST; without it the test is skipped, unless CI
is set.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from viewer import printer as p
from viewer.tests.host_session import USER, TestHost
from viewer.tests.peer_process import PeerProcess, program_from_environment

TESTS_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DRIVER = os.path.join(TESTS_ROOT, "Engine", "VKP", "Server", "PrinterServer", "vkvpd_driver.py")
DRIVER_VERSION = 66051
CHUNK = 262144

NO_DRIVER = (-3, "No driver installed")
ADD_FAILED = (-4, "Failed to add virtual printer")


def make_pdf(path, pages, strokes_per_page):
    """A PDF of `pages` pages, each with that many distinct uncompressed
    strokes (which give it its size)."""
    program = (f"1 1 {pages} {{ /page exch def "
               f"0 1 {strokes_per_page - 1} {{ /i exch def "
               "i 7 mul 550 mod 20 add  i 13 mul 750 mod 20 add moveto "
               "i 11 mul page add 550 mod 20 add  i 17 mul 750 mod 20 add lineto stroke } for "
               "/Helvetica findfont 24 scalefont setfont 72 72 moveto (Page ) show page 3 string cvs show "
               "showpage } for")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-dCompressPages=false", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, stdout=subprocess.DEVNULL)
    return path


def page_count(path):
    out = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True, timeout=60).stdout
    return int(re.search(r"^Pages:\s+(\d+)$", out, re.M).group(1))


class Host(TestHost):
    """The test host with the printer stand-ins (unless printer is false)."""

    def __init__(self, test, directory, *args, printer=True):
        self.socket_path = os.path.join(directory, "vkvpd.sock")
        super().__init__(test, directory, *args, *(("--printer-dir", directory) if printer else ()))

    def channel(self, number=1, **options):
        """A printer channel open on `number`; its client."""
        steps = self.session()
        self.test.assertEqual(steps.open_channel(number, "PRINTER"), 0)
        client = p.PrinterClient(steps, number, **options)
        self.test.addCleanup(client.stop)
        return client

    def printing_channel(self, number=1, **options):
        """A channel whose printer list added the virtual printer, with the
        job server listening."""
        client = self.channel(number, **options)
        adds = self.lines().count("PRINTER_ADD KVD Virtual Printer/KVD_Printer")
        client.printers()
        self.wait_line("PRINTER_ADD KVD Virtual Printer/KVD_Printer", adds + 1)
        self.wait_prefix("PRINTER_LISTENING ")
        return client


def print_job(path, *args):
    """Runs the driver stand-in with one job; its output lines."""
    command = ["/usr/bin/python3", DRIVER,
               "--socket", path, "--driver-version", str(DRIVER_VERSION), *args]
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=120).stdout.split()
    if "CLOSED" not in out:
        raise AssertionError(f"the driver stand-in did not see its job taken: {out}")
    return out


def answered(client, message_type, request):
    """Sends a request and waits for the answer after it."""
    after = len(client.messages)
    request()
    return client.next_of(message_type, after)


@unittest.skipUnless(shutil.which("gs") and shutil.which("pdfinfo"), "ghostscript and poppler-utils are needed")
class PrinterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_SERVER_TEST_HOST", "VKPServerTestHost")
        cls.docs = tempfile.TemporaryDirectory(prefix="wt-view4-printer-docs-")
        cls.one_page = make_pdf(os.path.join(cls.docs.name, "one.pdf"), 1, 50)
        cls.many_pages = make_pdf(os.path.join(cls.docs.name, "many.pdf"), 4, 6000)

    @classmethod
    def tearDownClass(cls):
        cls.docs.cleanup()

    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="wt-view4-printer-")
        self.addCleanup(directory.cleanup)
        self.dir = directory.name
        self.saved = os.path.join(self.dir, "saved")
        os.mkdir(self.saved)

    def host(self, *args, printer=True):
        return Host(self, self.dir, *args, printer=printer)

    def assert_saved(self, job, document):
        with open(job.path, "rb") as got, open(document, "rb") as want:
            self.assertEqual(got.read(), want.read(), f"{job.path} differs from {document}")
        self.assertEqual(page_count(job.path), page_count(document))


class JobTest(PrinterTest):
    def test_documents_arrive_whole_in_chunks_at_increasing_offsets(self):
        self.assertGreater(os.path.getsize(self.many_pages), 600000)
        host = self.host()
        client = host.printing_channel(save_dir=self.saved)
        for number, (document, title) in enumerate([(self.one_page, "One page"), (self.many_pages, "Länger")], 1):
            with self.subTest(document=os.path.basename(document)):
                print_job(host.socket_path, "--file", document, "--title", title)
                client.wait(lambda c: len(c.closed_jobs()) >= number, f"job {number} closed")
                job = client.jobs[number]
                self.assertEqual((job.title, job.format), (title, "pdf"))
                self.assert_saved(job, document)
                self.assertEqual(job.offsets, list(range(0, os.path.getsize(document), CHUNK)))
        self.assertEqual(client.jobs[2].offsets[:3], [0, 262144, 524288])
        writes = client.of_type(p.WRITE_JOB)
        self.assertTrue(all(len(w.data) == CHUNK for w in writes if w.offset + CHUNK < client.jobs[w.job_id].size))
        numbers = [message.number for message in client.messages]
        self.assertEqual(numbers, list(range(len(numbers))), "the agent numbers its messages 0, 1, 2, ...")

    def test_a_held_back_reply_gets_nothing_more_until_it_is_sent(self):
        host = self.host()
        client = host.printing_channel(save_dir=self.saved, hold={p.WRITE_JOB})
        print_job(host.socket_path, "--file", self.many_pages)
        client.wait(lambda c: c.held, "the first chunk")
        # the driver-status answer comes after everything the module did before it
        self.assertEqual(answered(client, p.DRIVER_STATUS, client.driver_status_request).status, 0)
        self.assertEqual(len(client.of_type(p.WRITE_JOB)), 1)
        self.assertEqual(client.of_type(p.CLOSE_JOB), [])
        client.release()
        client.wait(lambda c: c.closed_jobs(), "the job closed")
        self.assert_saved(client.jobs[1], self.many_pages)

    def test_an_empty_document_is_created_and_closed_without_chunks(self):
        host = self.host()
        client = host.printing_channel(save_dir=self.saved)
        empty = os.path.join(self.dir, "empty.pdf")
        open(empty, "wb").close()
        print_job(host.socket_path, "--file", empty)
        client.wait(lambda c: c.closed_jobs(), "the empty job closed")
        self.assertEqual(client.of_type(p.WRITE_JOB), [])
        self.assertEqual(os.path.getsize(client.jobs[1].path), 0)

    def test_an_xps_only_job_is_not_forwarded(self):
        host = self.host()
        client = host.printing_channel(save_dir=self.saved)
        print_job(host.socket_path, "--file", self.one_page, "--format", "XPS", "--title", "xps")
        print_job(host.socket_path, "--file", self.one_page, "--title", "pdf")
        client.wait(lambda c: c.closed_jobs(), "the PDF job closed")
        self.assertEqual([create.title for create in client.of_type(p.CREATE_JOB)], ["pdf"])
        self.assert_saved(client.jobs[1], self.one_page)

    def test_a_refused_create_ends_that_job_and_the_next_job_comes(self):
        host = self.host()
        client = host.printing_channel(save_dir=self.saved,
                                       create_result=lambda create: 5 if create.title == "refused" else 0)
        print_job(host.socket_path, "--file", self.many_pages, "--title", "refused")
        client.wait(lambda c: c.refused, "the refused create")
        print_job(host.socket_path, "--file", self.one_page, "--title", "taken")
        client.wait(lambda c: c.closed_jobs(), "the second job closed")
        self.assertEqual([create.title for create in client.of_type(p.CREATE_JOB)], ["refused", "taken"])
        self.assertEqual({write.job_id for write in client.of_type(p.WRITE_JOB)}, {1})
        self.assert_saved(client.jobs[1], self.one_page)

    def test_slow_replies_still_give_the_whole_document(self):
        host = self.host()
        client = host.printing_channel(save_dir=self.saved, delay=0.05)
        print_job(host.socket_path, "--file", self.many_pages)
        client.wait(lambda c: c.closed_jobs(), "the job closed")
        self.assert_saved(client.jobs[1], self.many_pages)


class ChannelsTest(PrinterTest):
    def test_two_channels_get_each_job_and_one_closing_leaves_the_other_served(self):
        host = self.host()
        first = host.printing_channel(save_dir=self.saved)
        second_dir = os.path.join(self.dir, "second")
        os.mkdir(second_dir)
        second = host.printing_channel(save_dir=second_dir)
        print_job(host.socket_path, "--file", self.one_page)
        for client in (first, second):
            client.wait(lambda c: c.closed_jobs(), "the job on both channels")
            self.assert_saved(client.jobs[1], self.one_page)
        first.steps.close_channel(1)
        host.wait_line("PRINTER_REMOVE KVD_Printer")
        print_job(host.socket_path, "--file", self.many_pages)
        second.wait(lambda c: len(c.closed_jobs()) == 2, "the next job on the open channel")
        self.assert_saved(second.jobs[2], self.many_pages)
        self.assertEqual(len(first.jobs), 1)

    def test_an_ended_connection_removes_its_printer(self):
        host = self.host()
        client = host.printing_channel()
        client.steps.viewer.close()
        host.wait_line("PRINTER_REMOVE KVD_Printer")

    def test_caps_and_a_printer_list_cut_short(self):
        host = self.host()
        client = host.channel()
        caps = answered(client, p.SERVER_CAPS, client.client_caps)
        self.assertEqual(caps.types, [3, 5])
        whole = p.printers_body([(1, "first", b"one"), (2, "second", b"two")])
        for name, body in [("second entry cut", whole[:-2]), ("second id cut", whole[:20]),
                           ("count only of 2", whole[:4])]:
            with self.subTest(name):
                client.send(p.PRINTERS, body)
                # still served; and no add was asked for
                self.assertEqual(answered(client, p.DRIVER_STATUS, client.driver_status_request).status, 0)
                self.assertNotIn("PRINTER_ADD KVD Virtual Printer/KVD_Printer", host.lines())
        for name, body in [("shorter than the count", b"\0\0"), ("no printers", p.printers_body([]))]:
            with self.subTest(name):
                adds = host.lines().count("PRINTER_ADD KVD Virtual Printer/KVD_Printer")
                client.send(p.PRINTERS, body)
                host.wait_line("PRINTER_ADD KVD Virtual Printer/KVD_Printer", adds + 1)
        self.assertEqual(client.of_type(p.ERROR), [])

    def test_malformed_replies_and_unknown_types(self):
        host = self.host()
        client = host.channel()
        for name, message, error in [
                ("short create reply", p.encode(p.CREATE_JOB_REPLY, 0, b"\0\0\0"), (-1, "bad create response")),
                ("short write reply", p.encode(p.WRITE_JOB_REPLY, 0, b"\0\0\0"), (-1, "bad write response")),
                ("unknown type", p.encode(7, 0), None),
                ("four bytes", p.encode(3, 0)[:4], None),
                ("reply of no job", p.encode(p.WRITE_JOB_REPLY, 77, p.write_reply_body()), None)]:
            with self.subTest(name):
                errors = len(client.of_type(p.ERROR))
                client.send_raw(message)
                self.assertEqual(answered(client, p.DRIVER_STATUS, client.driver_status_request).status, 0)
                got = [(e.code, e.text) for e in client.of_type(p.ERROR)[errors:]]
                self.assertEqual(got, [error] if error else [])


class DriverTest(PrinterTest):
    def test_driver_status_install_and_add_by_the_manager(self):
        # (host options, driver status answer, install answer, the printer list's error or None)
        rows = [
            ((), 0, 0, None),
            (("--printer-driver-status", "1"), -5, 0, None),
            (("--printer-driver-status", "2"), -3, 0, NO_DRIVER),
            (("--printer-driver-status", "2", "--printer-install-result", "-5"), -3, -1, NO_DRIVER),
            (("--printer-driver-status", "7", "--printer-install-result", "3"), -1, 0, NO_DRIVER),
            # an installed driver is not installed again, so its failure never shows
            (("--printer-install-result", "-5"), 0, 0, None),
            (("--printer-add-fails",), 0, 0, ADD_FAILED),
        ]
        for options, status, install, error in rows:
            with self.subTest(options=options):
                host = self.host(*options)
                client = host.channel()
                self.assertEqual(answered(client, p.DRIVER_STATUS, client.driver_status_request).status, status)
                self.assertEqual(answered(client, p.INSTALL_RESULT, client.install_driver).result, install)
                if error is None:
                    client.printers()
                    host.wait_prefix("PRINTER_LISTENING ")
                else:
                    got = answered(client, p.ERROR, client.printers)
                    self.assertEqual((got.code, got.text), error)
                host.proc.terminate()

    def test_without_a_printer_manager(self):
        host = self.host(printer=False)
        client = host.channel()
        self.assertEqual(answered(client, p.DRIVER_STATUS, client.driver_status_request).status, -1)
        self.assertEqual(answered(client, p.INSTALL_RESULT, client.install_driver).result, -1)
        got = answered(client, p.ERROR, client.printers)
        self.assertEqual((got.code, got.text), NO_DRIVER)


class CommandLineTest(PrinterTest):
    def test_the_printer_command_saves_a_job(self):
        host = self.host()
        command = PeerProcess("/usr/bin/python3", "-m", "viewer", "printer", "--connect", f"127.0.0.1:{host.port}",
                              "--method", "6", "--user", USER, "--password-file", host.password_file,
                              "--save-dir", self.saved, "--jobs", "1", "--driver-status")
        self.addCleanup(command.kill)
        command.ready_line(r"CAPS 3,5")
        command.ready_line(r"DRIVER-STATUS 0")
        host.wait_prefix("PRINTER_LISTENING ")
        print_job(host.socket_path, "--file", self.many_pages, "--title", "By hand")
        code, out, err = command.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("CREATE title=By hand format=pdf", out)
        path = os.path.join(self.saved, "job-1.pdf")
        self.assertIn(f"JOB 1 {os.path.getsize(self.many_pages)} {path}", out)
        with open(path, "rb") as got, open(self.many_pages, "rb") as want:
            self.assertEqual(got.read(), want.read())


if __name__ == "__main__":
    unittest.main()
