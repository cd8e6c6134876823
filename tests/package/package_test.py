#!/usr/bin/env python3
"""The shipped product as an administrator gets it: the signed, versioned binaries and the MSI package,
installed, upgraded, repaired and removed through msiexec in prefixes of their own. Every check looks at
the prefix's disk and registry, never at what the installer says it did.

Run one group: package_test.py CLASS (ctest runs each group as a test of its own).
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get('BUILD_DIR', os.path.join(ROOT, 'build'))
WIN = os.path.join(BUILD, 'win')
PRODUCT = os.path.join(WIN, 'product')
SCRIPTS = os.path.join(ROOT, 'scripts')
sys.path.insert(0, os.path.join(ROOT, 'tools', 'package'))
import wine_registry  # noqa: E402

WINE = '/usr/lib/wine/wine64' if os.access('/usr/lib/wine/wine64', os.X_OK) else 'wine64'
WINESERVER = shutil.which('wineserver') or '/usr/lib/wine/wineserver'
INSTALL = os.path.join('drive_c', 'Program Files', 'Qorlex')
INSTALL_WIN = 'C:\\Program Files\\Qorlex'
STORE = 'core_store.xml'
STORE_TEMPLATE = 'core_store.template.xml'
KEY = '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
# The installer's own records, what Wine rewrites at every start, and Wine's settings of the test
# prefixes (drive R:): not the product's registry.
NOT_PRODUCT = ('software\\wine\\','software\\microsoft\\windows\\currentversion\\installer\\',
               'software\\microsoft\\windows\\currentversion\\uninstall\\',
               'software\\classes\\installer\\',
               'system\\currentcontrolset\\control\\class\\')
UNINSTALL = 'software\\microsoft\\windows\\currentversion\\uninstall\\'


def project_version():
    with open(os.path.join(ROOT, 'CMakeLists.txt')) as f:
        return re.search(r'project\(\s*\w+\s+VERSION\s+([0-9.]+)', f.read()).group(1)


def shipped_pes():
    return sorted(f for f in os.listdir(PRODUCT) if f.lower().endswith(('.dll', '.exe')))


def package_path():
    return subprocess.run([os.path.join(SCRIPTS, 'package'), '--path'], check=True, capture_output=True,
                          text=True).stdout.strip()


def certificate():
    return subprocess.run([os.path.join(SCRIPTS, 'sign'), '--cert'], check=True, capture_output=True,
                          text=True, env=dict(os.environ, BUILD_DIR=BUILD)).stdout.strip()


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def verifies(path):
    r = subprocess.run(['osslsigncode', 'verify', '-CAfile', certificate(), '-in', path],
                       capture_output=True, text=True)
    return r.returncode == 0 and 'Succeeded' in r.stdout


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


class Prefix:
    """A prefix of this test's own, made by scripts/prefix and taken down when the test ends."""

    def __init__(self, name, *route):
        self.dir = os.path.join(BUILD, 'package-test', name)
        self.env = dict(os.environ, WINEPREFIX=self.dir, BUILD_DIR=BUILD, WINEDEBUG='-all',
                        WINEDLLOVERRIDES='mscoree,mshtml=')
        subprocess.run([os.path.join(SCRIPTS, 'prefix'), *route, self.dir], check=True, env=self.env)

    def mount(self):
        """The protected volume as drive Q:, where the product encrypts."""
        subprocess.run([os.path.join(SCRIPTS, 'volume'), 'mount', self.dir], check=True, env=self.env,
                       stdout=subprocess.DEVNULL)
        self.mounted = True

    def close(self):
        if getattr(self, 'mounted', False):
            subprocess.run([os.path.join(SCRIPTS, 'volume'), 'unmount', self.dir], env=self.env,
                           stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(SCRIPTS, 'prefix'), '--stop', self.dir], env=self.env)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def wine(self, *args, stdin=None):
        return subprocess.run([WINE, *args], env=self.env, capture_output=True, text=True, input=stdin)

    def msiexec(self, *args):
        """msiexec's exit status; its log is kept in the prefix as C:\\msi.log."""
        r = self.wine('msiexec', *args, '/qn', '/l*v', 'C:\\msi.log')
        return r.returncode

    def log(self):
        with open(self.path('drive_c', 'msi.log'), encoding='utf-8', errors='replace') as f:
            return f.read()

    def files(self):
        """{file name: SHA-256} of the installation folder."""
        folder = self.path(INSTALL)
        if not os.path.isdir(folder):
            return {}
        return {f: sha256(os.path.join(folder, f)) for f in sorted(os.listdir(folder))}

    def registry(self):
        """The machine registry as saved on disk, after every process of the prefix has ended."""
        subprocess.run([WINESERVER, '-w'], env=self.env)
        return wine_registry.read(self.path('system.reg'))

    def product_registry(self):
        """{(key, value name): value} of what differs from a fresh prefix, the installer's own records
        aside, with the system's long-path form of a folder as the plain one."""
        template = wine_registry.read(os.path.join(BUILD, 'prefix-template', 'system.reg'))
        out = {}
        for key, (name, values) in wine_registry.difference(template, self.registry(), strict=False).items():
            if key.startswith(NOT_PRODUCT):
                continue
            for v, (vname, (kind, data)) in values.items():
                if isinstance(data, str) and data.startswith('\\\\?\\'):
                    data = data[4:]
                out[(key, v)] = (kind, data)
        return out

    def installed_products(self):
        """The product codes of the installed packages, as the system lists them for removal."""
        return sorted(name for key, (name, values) in self.registry().items()
                      if key.startswith(UNINSTALL) and values.get('displayname', (0, (0, '')))[1][1]
                      == 'Qorlex Data Protection')

    def qorlex(self, *args):
        return self.wine(INSTALL_WIN + '\\qorlex.exe', *args)


class BuiltBinaries(unittest.TestCase):
    """What the build ships: versioned, stripped with a debuglink, signed; the package signed."""

    def test_every_pe_has_the_project_version_in_its_language(self):
        version = project_version()
        for name in shipped_pes():
            with self.subTest(name):
                rc = subprocess.run(['x86_64-w64-mingw32-windres', '-i', os.path.join(PRODUCT, name), '-O', 'rc'],
                                    check=True, capture_output=True, text=True).stdout
                block = rc[rc.index('VERSIONINFO'):]
                self.assertIn('FILEVERSION %s' % ', '.join(version.split('.')), block)
                for field in ('FileVersion', 'ProductVersion'):
                    self.assertRegex(block, r'VALUE "%s", "%s"' % (field, re.escape(version)))
                for field in ('CompanyName', 'ProductName', 'FileDescription', 'InternalName', 'LegalCopyright'):
                    self.assertRegex(block, r'VALUE "%s", "[^"]+"' % field)
                self.assertIn('VALUE "OriginalFilename", "%s"' % name, block)
                # A language library's version resource is in the language of its file name.
                m = re.search(r'_([0-9A-F]{4})\.dll$', name)
                lang = int(m.group(1), 16) if m else 0x409
                self.assertIn('VALUE "Translation", 0x%x, 1200' % lang, block)
                head = rc[:rc.index('VERSIONINFO')]
                self.assertEqual(re.findall(r'LANGUAGE (\d+), (\d+)', head)[-1],
                                 (str(lang & 0x3FF), str(lang >> 10)))

    def test_every_pe_is_stripped_and_names_its_debug_file(self):
        for name in shipped_pes():
            with self.subTest(name):
                sections = subprocess.run(['x86_64-w64-mingw32-objdump', '-h', os.path.join(PRODUCT, name)],
                                          check=True, capture_output=True, text=True).stdout
                self.assertNotIn('.debug_', sections)
                self.assertIn('.gnu_debuglink', sections)
                debug = os.path.join(WIN, 'debug', name + '.debug')
                self.assertTrue(os.path.isfile(debug), debug)
                # The debug file is the one the binary names: objcopy accepts it only when its CRC matches.
                with tempfile.TemporaryDirectory() as tmp:
                    out = subprocess.run(['x86_64-w64-mingw32-objcopy', '--dump-section',
                                          '.gnu_debuglink=%s/link' % tmp, os.path.join(PRODUCT, name),
                                          os.path.join(tmp, 'copy')],
                                         capture_output=True)
                    self.assertEqual(out.returncode, 0)
                    with open(os.path.join(tmp, 'link'), 'rb') as f:
                        link = f.read()
                self.assertEqual(link[:link.index(b'\0')].decode(), name + '.debug')

    def test_every_pe_keeps_aslr_high_entropy_and_nx_and_code_has_stack_protection(self):
        for name in shipped_pes():
            with self.subTest(name):
                path = os.path.join(PRODUCT, name)
                headers = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', '-h', path], check=True,
                                         capture_output=True, text=True).stdout
                for flag in ('HIGH_ENTROPY_VA', 'DYNAMIC_BASE', 'NX_COMPAT'):
                    self.assertRegex(headers, r'\n\s+%s\n' % flag)
                if 'DLL Name:' not in headers:
                    continue  # a language library: string tables, no code
                # Stripping keeps the relocations that moving the image needs.
                self.assertIn(' .reloc ', headers)
                symbols = subprocess.run(['x86_64-w64-mingw32-nm', os.path.join(WIN, 'debug', name + '.debug')],
                                         check=True, capture_output=True, text=True).stdout
                self.assertRegex(symbols, r' T __stack_chk_fail\n')

    def test_every_pe_and_the_package_verify_and_one_changed_byte_does_not(self):
        for name in shipped_pes() + [package_path()]:
            path = os.path.join(PRODUCT, name)
            with self.subTest(os.path.basename(name)):
                self.assertTrue(verifies(path), path)
        with tempfile.TemporaryDirectory() as tmp:
            for name in ('QorlexAutomation.dll', 'qorlex.exe'):
                with self.subTest('changed ' + name):
                    copy = os.path.join(tmp, name)
                    shutil.copy(os.path.join(PRODUCT, name), copy)
                    with open(copy, 'r+b') as f:
                        f.seek(0x1000)
                        byte = f.read(1)
                        f.seek(0x1000)
                        f.write(bytes([byte[0] ^ 0x01]))
                    self.assertFalse(verifies(copy))


class Registration(unittest.TestCase):
    """The package writes exactly the registry that the servers' own registration writes, and
    uninstalling takes all of it away, and every file, but the user's key store."""

    def setUp(self):
        self.reference = Prefix('registration-regsvr32', '--regsvr32')
        self.addCleanup(self.reference.close)
        self.installed = Prefix('registration-msi')
        self.addCleanup(self.installed.close)

    def test_install_equals_registration_and_uninstall_leaves_only_the_store(self):
        installed = self.installed.product_registry()
        reference = self.reference.product_registry()
        self.assertTrue(any('inprocserver32' in k for k, _ in reference))
        self.assertEqual(installed, reference)

        files = self.installed.files()
        expected = {f: sha256(os.path.join(PRODUCT, f)) for f in os.listdir(PRODUCT) if f != 'com_servers.txt'}
        expected[STORE_TEMPLATE] = expected[STORE]
        expected[STORE] = files[STORE]
        self.assertEqual(files, expected)
        # The store was made from the template and its keys got their material.
        self.assertNotEqual(files[STORE], files[STORE_TEMPLATE])
        with open(self.installed.path(INSTALL, STORE), encoding='utf-8') as f:
            self.assertNotIn('<secret>', f.read())

        self.assertEqual(self.installed.msiexec('/x', windows_path(package_path())), 0)
        self.assertEqual(self.installed.files(), {STORE: files[STORE]})
        left = self.installed.product_registry()
        self.assertEqual({k: v for k, v in left.items() if k in installed}, {})
        self.assertEqual(self.installed.installed_products(), [])
        # No key of the product stays behind either, empty or not.
        product_keys = {k for k, _ in installed}
        self.assertEqual([k for k in self.installed.registry() if k in product_keys], [])


class Lifecycle(unittest.TestCase):
    """Upgrade from the previous version, downgrade and repair, in one prefix: each step keeps the
    user's key store byte for byte."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=os.path.join(BUILD, 'win', 'package'))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.old = os.path.join(self.tmp, 'Qorlex-0.9.0-x64.msi')
        subprocess.run([os.path.join(SCRIPTS, 'package'), '--version', '0.9.0', '--out', self.old], check=True,
                       env=dict(os.environ, BUILD_DIR=BUILD))
        self.assertTrue(verifies(self.old))
        self.prefix = Prefix('lifecycle', '--package', self.old)
        self.addCleanup(self.prefix.close)

    def store(self):
        return sha256(self.prefix.path(INSTALL, STORE))

    def test_upgrade_downgrade_and_repair(self):
        p = self.prefix
        old_products = p.installed_products()
        self.assertEqual(len(old_products), 1)
        store = self.store()
        plain = 'written before the upgrade\r\n' * 50
        p.mount()
        sample = p.path('qorlex-volume', 'sample.txt')
        with open(sample, 'w', newline='') as f:
            f.write(plain)
        r = p.qorlex('encrypt', 'Q:\\sample.txt', '--key', KEY)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The volume shows the plain text; what it holds underneath is encrypted.
        stored = p.path('qorlex-volume-backing', 'sample.txt')
        with open(stored, 'rb') as f:
            self.assertNotIn(b'written before', f.read())

        # Upgrade: the old product is gone, the new one is there with every file, the store is the same.
        self.assertEqual(p.msiexec('/i', windows_path(package_path())), 0, p.log()[-3000:])
        new_products = p.installed_products()
        self.assertEqual(len(new_products), 1)
        self.assertNotEqual(new_products, old_products)
        self.assertEqual(self.store(), store)
        self.assertEqual(set(p.files()), {f for f in os.listdir(PRODUCT) if f != 'com_servers.txt'} | {STORE_TEMPLATE})
        r = p.qorlex('decrypt', 'Q:\\sample.txt')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(stored, newline='') as f:
            self.assertEqual(f.read(), plain)

        # Downgrade: refused with the package's message, nothing changed on disk or in the registry.
        files, registry = p.files(), p.product_registry()
        self.assertNotEqual(p.msiexec('/i', windows_path(self.old)), 0)
        # The refusal is the package's downgrade rule: it found the newer product, and the launch
        # condition that carries the message stopped it. (Wine's msiexec writes no launch condition's
        # message into the log of a quiet installation, so the message is checked in the package.)
        self.assertRegex(p.log(), r'WIX_DOWNGRADE_DETECTED = \{')
        self.assertRegex(p.log(), r'LaunchConditions\. Return value [^1]')
        conditions = subprocess.run(['msiinfo', 'export', self.old, 'LaunchCondition'], check=True,
                                    capture_output=True, text=True).stdout
        self.assertIn('NOT WIX_DOWNGRADE_DETECTED\tA newer version of Qorlex Data Protection is already '
                      'installed', conditions)
        self.assertEqual(p.files(), files)
        self.assertEqual(p.product_registry(), registry)
        self.assertEqual(p.installed_products(), new_products)

        # Repair: a deleted and a damaged file come back as shipped; the store stays as it is.
        os.remove(p.path(INSTALL, 'QorlexAutomation.dll'))
        with open(p.path(INSTALL, 'QorlexCore.dll'), 'r+b') as f:
            f.seek(0x1000)
            f.write(b'\0' * 16)
        # (Wine's msiexec /f answers "unknown product" for this per-machine product, by package or by
        # product code; a maintenance installation with REINSTALL is the same repair.)
        self.assertEqual(p.msiexec('/i', windows_path(package_path()), 'REINSTALL=ALL', 'REINSTALLMODE=amus'), 0,
                         p.log()[-3000:])
        self.assertEqual(p.files(), files)
        self.assertEqual(self.store(), store)
        r = p.qorlex('info')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class FailedProvisioning(unittest.TestCase):
    """A store whose keys cannot get their material fails the installation, and no store is left
    behind: a later installation would take it for the user's store and never give it material."""

    def test_a_store_that_cannot_be_provisioned_fails_the_installation_and_is_not_left(self):
        tmp = tempfile.mkdtemp(dir=os.path.join(BUILD, 'win', 'package'))
        self.addCleanup(shutil.rmtree, tmp, True)
        product = os.path.join(tmp, 'product')
        shutil.copytree(PRODUCT, product)
        with open(os.path.join(product, STORE), 'w') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<core_store><keys><key id="%s">' % KEY)
        wxs, msi = os.path.join(tmp, 'bad.wxs'), os.path.join(tmp, 'bad.msi')
        subprocess.run(['python3', os.path.join(ROOT, 'tools', 'package', 'make_wxs.py'), '--product', product,
                        '--snapshots', os.path.join(WIN, 'package', 'registration'), '--version', '1.0.0.0',
                        '--out', wxs], check=True)
        subprocess.run(['wixl', '-a', 'x64', '-o', msi, wxs], cwd=product, check=True, capture_output=True)
        prefix = Prefix('failed-provisioning')
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.msiexec('/x', windows_path(package_path())), 0)
        self.assertEqual(prefix.files(), {STORE: prefix.files()[STORE]})
        os.remove(prefix.path(INSTALL, STORE))
        self.assertNotEqual(prefix.msiexec('/i', windows_path(msi)), 0)
        self.assertEqual(prefix.files(), {})
        self.assertEqual(prefix.installed_products(), [])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
