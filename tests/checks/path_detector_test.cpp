// The path detector: paths that climb out of their tree or reach system
// and secret files however they are spelled, and ordinary paths, Windows
// ones among them.
#include "checks/path_detector.h"

#include <gtest/gtest.h>

#include "tests/checks/detector_cases.h"

namespace bastivo {
namespace {

using test::DetectorCase;
using test::expect_verdicts;

// Each entry pairs a value with a short label, and every value here has to be refused. Counting
// depth alone would not satisfy the climbing cases: "/a/b/../../../etc/passwd" goes two down and
// three up, ending above its start, but "/images/../logo.png" goes one down and one up, never
// leaves the root, and is refused all the same. The literal with the division slash is split
// before "etc" because a hex escape takes in every hex digit that follows, so "\x95etc" would be
// read as \x95e, too large for a char.
const DetectorCase kSensitive[] = {
    // Climbing out.
    {"../../../../etc/passwd", "dot-dot segments"},
    {"..\\..\\..\\windows\\win.ini", "backslashes"},
    {"....//....//etc/passwd", "dots a filter leaves as dot-dot"},
    {"..;/..;/etc/passwd", "path parameters"},
    {"/app/..;/manager/html", "path parameters that climb only for the server"},
    {"..\xc0/..\xc0/etc\xc0/passwd", "a broken UTF-8 byte after the dots"},
    {"/a/b/../../../etc/passwd", "further up than down"},
    {"/x/..\xe2\x88\x95..\xe2\x88\x95" "etc/passwd", "the division slash"},
    {"db_sql.php?/../../../../etc/passwd", "through a file name with a question mark"},
    {"/files/..", "a climb at the end of a path from the root"},
    {"/images/../logo.png", "a climb no client sends"},
    // System trees.
    {"/etc/passwd", "the accounts"},
    {"/etc/nginx/nginx.conf", "server configuration"},
    {"etc/passwd", "relative to the root"},
    {"file:///etc/passwd", "a file address"},
    {"file://localhost/etc/passwd", "with a host"},
    {"/proc/self/environ", "the process's environment"},
    {"/proc/1/cmdline", "another process"},
    {"/sys/class/net/eth0/address", "the device tree"},
    {"/sys/kernel/notes", "the kernel"},
    {"/dev/tcp/10.0.0.1/80", "a socket"},
    {"/root/.bash_history", "root's home"},
    {"/var/log/apache2/access.log", "a log to poison"},
    {"/var/run/secrets/kubernetes.io/serviceaccount/token", "a cluster token"},
    {"cat /etc/passwd", "a path inside a value"},
    {"see /proc/self/environ now", "in prose"},
    // Secrets and developer tools' dot-directories.
    {"~/.ssh/id_rsa", "a key"},
    {"~root/.ssh/authorized_keys", "another user's keys"},
    {"/home/alice/.aws/credentials", "cloud credentials"},
    {"%USERPROFILE%\\.aws\\credentials", "a Windows home"},
    {"/.git/config", "version control"},
    {"/repo/.git/index", "deeper in"},
    {"/.svn/entries", "Subversion"},
    {"/.hg/hgrc", "Mercurial"},
    {".env", "an environment file for a value"},
    {"/app/.env.production", "a staged environment file"},
    {"/.vscode/sftp.json", "an editor's settings"},
    {"/.idea/workspace.xml", "another editor"},
    {"/.cursor/mcp.json", "a coding assistant"},
    {"/.claude/settings.json", "another assistant"},
    {"/.aider.chat.history.md", "another"},
    {"/.github/workflows/deploy.yml", "a workflow"},
    {"/.circleci/config.yml", "CI"},
    {"/.terraform/terraform.tfstate", "infrastructure state"},
    {"/.devcontainer/devcontainer.json", "a development container"},
    {"/.docker/config.json", "registry credentials"},
    {"/.kube/config", "cluster credentials"},
    {"/.DS_Store", "a folder listing"},
    {"/.htpasswd", "passwords"},
    {"/WEB-INF/web.xml", "a Java application's configuration"},
    {"WEB-INF/classes/app.properties", "relative"},
    {".git/config", "version control, relative, as the whole value"},
    // Windows.
    {"C:\\Windows\\win.ini", "win.ini"},
    {"c:/windows/system32/config/sam", "the account database"},
    {"C:\\Windows\\System32\\drivers\\etc\\hosts", "hosts"},
    {"C:\\boot.ini", "boot.ini"},
    {"c:\\boot.ini::$DATA", "an alternate data stream"},
    {"C:\\Windows\\win.ini.", "a trailing dot"},
    {"\\\\127.0.0.1\\c$\\windows\\win.ini", "an administrative share"},
    {"%SYSTEMROOT%\\win.ini", "a variable for the root"},
    {"win.ini", "the name alone"},
    {"/winnt/system32/cmd.exe", "the old tree"},
    {"/inetpub/wwwroot/web.config", "the web server's configuration"},
};

const DetectorCase kOrdinary[] = {
    {"/", "the root"},
    {"/index.html", "a page"},
    {"/blog/2023/10/my-post", "a post"},
    {"/static/js/app.9f8a7c61.js", "a script"},
    {"/.well-known/acme-challenge/abc123", "a certificate challenge"},
    {"/.well-known/security.txt", "a security contact"},
    {"/a/./b", "a dot segment"},
    {"C:\\Users\\Alice\\Documents\\report.docx", "a Windows document"},
    {"C:\\Program Files\\App\\app.exe", "a program"},
    {"D:\\Photos\\2023\\img.jpg", "a photo"},
    {"C:\\Windows\\Fonts\\arial.ttf", "a font"},
    {"\\\\fileserver\\share\\doc.pdf", "a share"},
    {"https://example.com/.git/config", "an address of another site"},
    {"john.doe@example.com", "a mail address"},
    {"3.5", "a number"},
    {"v1.2.3", "a version"},
    {"and/or", "a slash in prose"},
    {"1/2 cup", "a fraction"},
    {"2023/10/05", "a date"},
    {"...and then", "an ellipsis"},
    {"so.../then", "an ellipsis and a slash"},
    {"/dev/blog/post", "a site's own /dev"},
    {"/sys/login", "a site's own /sys"},
    {"/proc/payment", "a site's own /proc"},
    {"/var/www/index.php", "a web root"},
    {"./file.txt", "the current directory"},
    {"~/Documents/notes.txt", "a home directory"},
    {".gitignore", "a file name"},
    {"my .env file explained", "a secret's name in prose"},
    {"/docs/etc/notes.txt", "etc deeper in"},
    {"/users/alice/profile", "a profile"},
    {"/windows-10/tips", "an article"},
    {"Mr. Smith", "a title"},
    {".NET framework", "a framework"},
    {"root/electronics/phones", "a category tree whose first name is a system tree's"},
    {"var/x", "another"},
    {"how to set up .github/workflows/ci.yml", "a repository's file named in prose"},
    {"docs/.vscode/settings.json", "a repository's path"},
    {"how to edit /etc/nginx/nginx.conf", "a configuration file named in a question"},
    {"reading /sys/class/thermal in python", "a device tree named in a question"},
};

// Guards against misses: loosening the detector to let an ordinary path through shows up here if
// it also lets one of these spellings through.
TEST(PathDetector, RefusesClimbsAndSystemAndSecretFilesHoweverSpelled) {
  // One verdict is expected for the whole table, so a value that should pass has to go into
  // kOrdinary, not here.
  expect_verdicts(Detector::path, kSensitive, DetectorVerdict::refuse);
}

// Guards against false alarms, the other half of the balance: a detector that refused everything
// would satisfy the test above and fail this one.
TEST(PathDetector, PassesOrdinaryPathsAndNames) {
  expect_verdicts(Detector::path, kOrdinary, DetectorVerdict::pass);
}

// Calls names_system_file directly, which answers yes or no about a path instead of giving a
// detector verdict.
TEST(PathDetector, NamesSystemFilesForTheShell) {
  EXPECT_TRUE(names_system_file("/etc/passwd"));
  // The empty segment between the two slashes and the "." segment both stay in the same directory,
  // so this is still /etc/passwd and a plain string comparison would miss it.
  EXPECT_TRUE(names_system_file("/etc//./passwd"));
  // Being an absolute path is not enough to count as a system file.
  EXPECT_FALSE(names_system_file("/tmp/x"));
  // The last segment alone does not count without its directory, unlike "win.ini", which the
  // detector refuses as a bare name.
  EXPECT_FALSE(names_system_file("passwd"));
}

}  // namespace
}  // namespace bastivo
