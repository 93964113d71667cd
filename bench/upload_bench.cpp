// The upload of an hour of MP3 (60 MB) to a local HTTPS service, against the curl command line
// tool posting the same form to the same service. Printed: the ratio of the upload's time to
// curl's (median of three alternating runs) and the program's peak resident memory growth
// during an upload.
//
//   upload_bench STUB_SERVICE
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <random>

#include "app/service/upload.h"
#include "measure.h"

namespace {

// Blocks with no time limit until the program ends. A program that cannot be started or that
// returns a nonzero code ends the whole benchmark, and the merged channels put its error output
// into the message.
void run(const QString& program, const QStringList& arguments, const QString& dir) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        std::exit(1);
    }
}

// A throwaway CA signs the server's certificate, so both clients can verify the service against
// ca.pem alone. The order matters: each openssl call reads files that the steps before it wrote.
// "-nodes" leaves the keys without a passphrase, as a prompt would hold up run().
void make_certificates(const QString& dir) {
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    run("openssl",
        QStringList{"req", "-x509"} + key +
            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=CA"},
        dir);
    run("openssl",
        QStringList{"req"} + key +
            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. The name has to match the host in the upload URL.
    std::ofstream((dir + "/server.ext").toStdString()) << "subjectAltName=DNS:localhost\n";
    run("openssl",
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
        dir);
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; with three, 3 / 2 = 1
// picks the middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s STUB_SERVICE\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    make_certificates(dir.path());
    const std::string mp3 = (dir.path() + "/meeting.mp3").toStdString();
    {
        // The fixed seed gives the same bytes in every run. The enclosing block frees the 60 MB
        // buffer before any memory baseline is taken.
        std::mt19937 random(1);
        std::vector<char> bytes(60 * 1000 * 1000);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(mp3, std::ios::binary).write(bytes.data(), bytes.size());
    }

    QProcess service;
    service.start(argv[1],
                  {"--cert", dir.path() + "/server.pem", "--key", dir.path() + "/server.key",
                   "--port", "0", "--store", dir.path() + "/store"});
    service.setReadChannel(QProcess::StandardOutput);
    // The ten seconds apply to each wait for output, not to the start as a whole. After a timeout
    // the prefix check below fails.
    while (!service.canReadLine() && service.waitForReadyRead(10000)) {
    }
    const QByteArray listening = service.readLine().trimmed();
    if (!listening.startsWith("listening on ")) {
        std::fprintf(stderr, "upload_bench: the stand-in service %s did not come up.\n", argv[1]);
        return 1;
    }
    // The prefix has 13 characters, so "listening on 40123" leaves "40123". The port is known only
    // from this line, because "--port 0" lets the system choose.
    const std::string port = listening.mid(13).toStdString();

    app::UploadTarget target;
    target.url = "https://localhost:" + port + "/api/transcribe";
    target.extra_ca_file = (dir.path() + "/ca.pem").toStdString();

    std::vector<double> ours, curl;
    long growth = 0;
    for (int i = 0; i < 3; ++i) {
        const long before = bench::resident_bytes();
        const bench::Run run_ours = bench::measure([&] {
            // Stays 0 when the upload throws, so an exception ends in the same exit as any status
            // other than 201.
            long status = 0;
            try {
                status = app::upload_meeting("bench@example.org", "x", mp3, target).status_code;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "upload_bench: %s\n", error.what());
            }
            if (status != 201) {
                std::fprintf(stderr, "upload_bench: the upload failed (status %ld)\n", status);
                std::exit(1);
            }
        });
        ours.push_back(run_ours.seconds);
        growth = std::max(growth, run_ours.peak_resident - before);

        // The time includes starting the curl process. With "-f" an HTTP error gives a nonzero
        // exit code, which run() turns into an abort.
        curl.push_back(bench::measure([&] {
                           run("curl",
                               {"-s", "-f", "-o", "/dev/null", "--cacert", dir.path() + "/ca.pem",
                                "-F", "username=bench@example.org", "-F", "password=x", "-F",
                                QString("meetingRecording=@%1;filename=output.mp3;type=audio/mp3")
                                    .arg(QString::fromStdString(mp3)),
                                QString::fromStdString(target.url)},
                               dir.path());
                       }).seconds);
        // Clears the store between rounds, outside both timings.
        QDir(dir.path() + "/store").removeRecursively();
    }
    service.terminate();
    service.waitForFinished();

    std::printf("60 MB upload: ours %.2f s, curl %.2f s (medians of 3)\n", median(ours),
                median(curl));
    // A ratio of the two medians, not a median of per-round ratios.
    std::printf("  time ratio upload/curl     %.3f  (target <= 1.10)\n",
                median(ours) / median(curl));
    std::printf("  peak memory growth         %.1f MB  (target < 8 MB)\n", growth / 1e6);
    return 0;
}
